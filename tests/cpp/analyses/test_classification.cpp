// Binary classification and logistic regression: the seven (eight with LogLoss) metrics through
// classification_analysis and logistic_regression_analysis, and the per-row log-loss term.
#include "core/analyses/classification.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/analyses/one_call.hpp"
#include "metric_expectations.hpp"

namespace quorvane {
namespace {

using testing_support::expect_metrics;
using testing_support::Expected32;
using testing_support::keys_of;
using testing_support::same_float;

// Expected where a positive count is divided by zero, or where a log10(0) keeps a non-zero weight.
constexpr float kInf = std::numeric_limits<float>::infinity();
// NaN compares unequal even to itself, so a plain == could never confirm it; results that may be
// NaN go through the testing_support comparisons instead.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Floats from 1 up to 2 stand 2^-23 apart, so this is the next float after 1 and its distance from
// 1 is exactly the float epsilon: the last value the tolerance still accepts as a 1.
constexpr float kOneUlpAboveOne = 1.0f + 0x1p-23f;
// The next float again, two epsilons from 1 and so the first value above 1 that the tolerance
// turns away. Together with kOneUlpAboveOne it pins the boundary from both sides.
constexpr float kTwoUlpsAboveOne = 1.0f + 0x1p-22f;
// Divided in float, so the constant carries single-precision rounding like the metrics it is
// compared with.
const float kTwoThirds = 2.0f / 3.0f;

// log10 as the math library computes it when the analysis runs: a call on a constant may be folded
// by the compiler, correctly rounded, which can differ from the library in the last place.
float library_log10(float x) {
    // The volatile read has to happen at run time, so the compiler cannot treat the argument as a
    // known constant and fold the call.
    volatile float argument = x;
    // A float argument selects the float overload of std::log10, so the result is rounded once, in
    // single precision, and never passes through double.
    return std::log10(argument);
}

// The order matters as well as the names: the tests compare this vector with the keys of the
// result element by element. The logistic test takes a copy and appends its extra key, so a change
// here affects both suites.
const std::vector<std::string> kClassificationKeys{"BalancedAccuracy", "PrecisionPositive", "PrecisionNegative",
                                                   "RecallPositive",   "RecallNegative",    "Accuracy",
                                                   "F1Score"};

// ---- classes used as given ------------------------------------------------------------------

struct ClassificationCase {
    // Becomes the last part of the generated test name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    std::string name;
    std::vector<float> y_pred;
    std::vector<float> y_true;
    // May list only some of the seven metrics. A case names the values it is about, while the
    // separate key check in the test still demands the full set.
    std::vector<Expected32> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the struct. It makes a failure show the case name rather than a dump of the object.
void PrintTo(const ClassificationCase& c, std::ostream* os) { *os << c.name; }

class ClassificationAnalysisTest : public ::testing::TestWithParam<ClassificationCase> {};

// Runs once per ClassificationCase. The keys are checked in full and in order before the values,
// so a missing or moved metric shows up even in a case that lists only two or three expectations.
TEST_P(ClassificationAnalysisTest, counts_rows_with_the_float_tolerance) {
    const auto& c = GetParam();
    const auto metrics = classification_analysis(c.y_pred, c.y_true);
    // ASSERT rather than EXPECT, because the lines below dereference the result, which holds no
    // map on failure. The streamed error() is evaluated only when the assertion fails.
    ASSERT_TRUE(metrics.has_value()) << metrics.error().message;
    EXPECT_EQ(keys_of(*metrics), kClassificationKeys);
    expect_metrics(*metrics, c.expected);
}

// In the worked example RecallPositive is TP / T = 1/2, RecallNegative TN / (n - T) = 2/2,
// PrecisionPositive TP / P = 1/1, PrecisionNegative TN / (n - P) = 2/3 and Accuracy 3/4.
// BalancedAccuracy is then 0.5 · 1 · 0.5 = 0.25, and F1Score is 2 · 1 · 0.5 / 1.5 = 2/3. Zero
// denominators are not guarded: 0/0 gives NaN, as with no positive truth, and 1/0 gives infinity,
// as when a truth of 2 brings T up to n = 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassificationAnalysisTest,
    ::testing::Values(
        // TP = 1, TN = 2, T = 2, P = 1, n = 4.
        ClassificationCase{"worked_example",
                           {1.0f, 0.0f, 0.0f, 0.0f},
                           {1.0f, 1.0f, 0.0f, 0.0f},
                           {{"BalancedAccuracy", 0.25f},
                            {"PrecisionPositive", 1.0f},
                            {"PrecisionNegative", kTwoThirds},
                            {"RecallPositive", 0.5f},
                            {"RecallNegative", 1.0f},
                            {"Accuracy", 0.75f},
                            {"F1Score", kTwoThirds}}},
        // Balanced accuracy is half the product of the recalls, not their mean.
        ClassificationCase{"half_right",
                           {1.0f, 0.0f, 1.0f, 0.0f},
                           {1.0f, 0.0f, 0.0f, 1.0f},
                           {{"BalancedAccuracy", 0.125f},
                            {"PrecisionPositive", 0.5f},
                            {"PrecisionNegative", 0.5f},
                            {"RecallPositive", 0.5f},
                            {"RecallNegative", 0.5f},
                            {"Accuracy", 0.5f},
                            {"F1Score", 0.5f}}},
        ClassificationCase{"no_positive_truth_gives_nan_recall",
                           {0.0f, 1.0f},
                           {0.0f, 0.0f},
                           {{"RecallPositive", kNaN},
                            {"BalancedAccuracy", kNaN},
                            {"F1Score", kNaN},
                            {"PrecisionPositive", 0.0f},
                            {"RecallNegative", 0.5f},
                            {"Accuracy", 0.5f}}},
        ClassificationCase{"all_predicted_positive_gives_nan_negative_precision",
                           {1.0f, 1.0f},
                           {1.0f, 0.0f},
                           {{"PrecisionNegative", kNaN}, {"PrecisionPositive", 0.5f}, {"Accuracy", 0.5f}}},
        // A 2 is neither class but adds 2 to T, so n - T = 0.
        ClassificationCase{"true_value_two_adds_its_value",
                           {1.0f, 1.0f, 0.0f},
                           {2.0f, 1.0f, 0.0f},
                           {{"RecallPositive", 1.0f / 3.0f}, {"RecallNegative", kInf}, {"Accuracy", kTwoThirds}}},
        // |p - t| = eps is inside the tolerance (<=) but not exact equality.
        ClassificationCase{"one_ulp_above_one_counts_as_positive_not_equal",
                           {kOneUlpAboveOne},
                           {1.0f},
                           {{"RecallPositive", 1.0f}, {"Accuracy", 0.0f}}},
        ClassificationCase{"two_ulps_above_one_is_not_positive",
                           {kTwoUlpsAboveOne},
                           {1.0f},
                           {{"RecallPositive", 0.0f}, {"Accuracy", 0.0f}}},
        ClassificationCase{"prediction_within_eps_of_zero_counts_as_negative",
                           {0x1p-23f, 1.0f},
                           {0.0f, 1.0f},
                           {{"RecallNegative", 1.0f}, {"Accuracy", 0.5f}}},
        ClassificationCase{"prediction_beyond_eps_of_zero_is_not_negative",
                           {0x1p-22f, 1.0f},
                           {0.0f, 1.0f},
                           {{"RecallNegative", 0.0f}, {"Accuracy", 0.5f}}},
        // T is NaN, but the NaN row simply does not count in EQ.
        ClassificationCase{"nan_truth_poisons_recalls_not_accuracy",
                           {1.0f, 1.0f, 0.0f},
                           {kNaN, 1.0f, 0.0f},
                           {{"RecallPositive", kNaN}, {"RecallNegative", kNaN}, {"Accuracy", 2.0f * (1.0f / 3.0f)}}},
        ClassificationCase{"nan_prediction_counts_nowhere",
                           {kNaN, 0.0f},
                           {1.0f, 0.0f},
                           {{"RecallPositive", 0.0f}, {"RecallNegative", 1.0f}, {"PrecisionPositive", kNaN},
                            {"Accuracy", 0.5f}}}),
    [](const auto& info) { return info.param.name; });

// ---- probabilities cut at a threshold, plus the log loss --------------------------------------

struct LogisticCase {
    std::string name;
    std::vector<float> y_pred;
    std::vector<float> y_true;
    // A probability equal to the threshold counts as positive. A NaN on either side makes the
    // comparison false, so that row is classed as negative.
    float threshold;
    // As with the plain classes, a partial list is allowed. Exact expectations for LogLoss are
    // built with library_log10, so they carry the rounding of the run-time library.
    std::vector<Expected32> expected;
};

void PrintTo(const LogisticCase& c, std::ostream* os) { *os << c.name; }

class LogisticAnalysisTest : public ::testing::TestWithParam<LogisticCase> {};

// Thresholding must leave the seven class metrics as classification_analysis defines them, so the
// same key list is reused here with the loss added behind it.
TEST_P(LogisticAnalysisTest, thresholds_probabilities_and_adds_log_loss) {
    const auto& c = GetParam();
    const auto metrics = logistic_regression_analysis(c.y_pred, c.y_true, c.threshold);
    ASSERT_TRUE(metrics.has_value()) << metrics.error().message;
    // A copy, since the shared list is const and the other suite compares against it unchanged.
    auto keys = kClassificationKeys;
    // Appended last because the key comparison depends on position: LogLoss follows the seven
    // class metrics.
    keys.push_back("LogLoss");
    EXPECT_EQ(keys_of(*metrics), keys);
    expect_metrics(*metrics, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogisticAnalysisTest,
    ::testing::Values(
        // Classes [1, 0, 1, 0]; base-10 log loss (the natural-log one would be about 0.540).
        LogisticCase{"worked_example",
                     {0.9f, 0.2f, 0.6f, 0.4f},
                     {1.0f, 0.0f, 0.0f, 1.0f},
                     0.5f,
                     {{"BalancedAccuracy", 0.125f},
                      {"PrecisionPositive", 0.5f},
                      {"PrecisionNegative", 0.5f},
                      {"RecallPositive", 0.5f},
                      {"RecallNegative", 0.5f},
                      {"Accuracy", 0.5f},
                      {"F1Score", 0.5f},
                      {"LogLoss", 0.2346369f, 5e-7}}},
        LogisticCase{"probability_at_threshold_is_positive",
                     {0.5f},
                     {1.0f},
                     0.5f,
                     {{"RecallPositive", 1.0f}, {"Accuracy", 1.0f}, {"LogLoss", -library_log10(0.5f)}}},
        LogisticCase{"probability_just_below_threshold_is_negative",
                     {0.49999997f},
                     {1.0f},
                     0.5f,
                     {{"RecallPositive", 0.0f}, {"Accuracy", 0.0f}}},
        // Every probability >= 0 is positive, so n - P = 0 and TN = 0; the certain and right
        // negative row adds 0 to the loss.
        LogisticCase{"zero_threshold_predicts_all_positive",
                     {0.0f, 0.3f},
                     {0.0f, 1.0f},
                     0.0f,
                     {{"PrecisionNegative", kNaN}, {"LogLoss", library_log10(0.3f) * -0.5f}}},
        // The part of weight 1 - t = 0 adds nothing: the log10(0) it multiplies is never taken.
        LogisticCase{"certain_right_positive_adds_zero",
                     {1.0f, 0.01f},
                     {1.0f, 1.0f},
                     0.5f,
                     {{"LogLoss", library_log10(0.01f) * -0.5f}, {"RecallPositive", 0.5f}}},
        // S = +0, and +0 * -(1/n) is -0.
        LogisticCase{"certain_and_right_rows_give_zero", {1.0f, 0.0f}, {1.0f, 0.0f}, 0.5f, {{"LogLoss", -0.0f}}},
        LogisticCase{"certain_and_wrong_gives_infinite_log_loss",
                     {0.0f, 0.9f},
                     {1.0f, 1.0f},
                     0.5f,
                     {{"LogLoss", kInf}, {"RecallPositive", 0.5f}}},
        LogisticCase{"certain_negative_beside_wrong_positive_is_infinite",
                     {0.0f, 0.0f},
                     {0.0f, 1.0f},
                     0.5f,
                     {{"LogLoss", kInf}}},
        LogisticCase{"certain_positive_for_a_negative_is_infinite",
                     {1.0f, 0.5f},
                     {0.0f, 1.0f},
                     0.5f,
                     {{"LogLoss", kInf}}},
        LogisticCase{"nan_probability_is_negative_and_log_loss_stays_nan",
                     {kNaN, 0.9f},
                     {1.0f, 1.0f},
                     0.5f,
                     {{"RecallPositive", 0.5f}, {"PrecisionPositive", 1.0f}, {"LogLoss", kNaN}}},
        LogisticCase{"nan_probability_beside_a_negative_stays_nan",
                     {kNaN, 0.5f},
                     {1.0f, 0.0f},
                     0.5f,
                     {{"LogLoss", kNaN}}},
        LogisticCase{"nan_truth_gives_nan_log_loss", {0.5f}, {kNaN}, 0.5f, {{"LogLoss", kNaN}}},
        LogisticCase{"nan_threshold_predicts_all_negative",
                     {0.9f, 0.1f},
                     {1.0f, 0.0f},
                     kNaN,
                     {{"RecallPositive", 0.0f}, {"RecallNegative", 1.0f}, {"PrecisionPositive", kNaN}}},
        // The raw probability, not its class, goes into the log loss: only the threshold differs.
        LogisticCase{"log_loss_ignores_threshold",
                     {0.9f, 0.2f, 0.6f, 0.4f},
                     {1.0f, 0.0f, 0.0f, 1.0f},
                     0.95f,
                     {{"RecallPositive", 0.0f}, {"LogLoss", 0.2346369f, 5e-7}}}),
    [](const auto& info) { return info.param.name; });

// ---- one row's log-loss term ------------------------------------------------------------------

struct LogLossTermCase {
    std::string name;
    // The predicted probability of class 1. It is not limited to 0..1 here: the formula test also
    // passes 1.5 and -0.5, where one of the logarithms is NaN.
    float p;
    // The label, used as a weight: t on log10(p) and 1 - t on log10(1 - p). Fractions are allowed.
    float t;
    // The term before negation and averaging, so it is zero or below for a probability in 0..1.
    // The analysis multiplies the sum of the terms by -(1/n).
    float expected;
};

void PrintTo(const LogLossTermCase& c, std::ostream* os) { *os << c.name; }

class LogLossTermTest : public ::testing::TestWithParam<LogLossTermCase> {};

// Checks the term alone, so a failure here points to the row formula and not to the summing or
// scaling in logistic_regression_analysis.
TEST_P(LogLossTermTest, a_part_of_weight_zero_adds_nothing) {
    const auto& c = GetParam();
    EXPECT_TRUE(testing_support::same_float(log_loss_term(c.p, c.t), c.expected))
        << log_loss_term(c.p, c.t) << " vs " << c.expected;
}

// With t = 1 only log10(p) is left, so p = 0 gives -inf and p = 1 gives 0; with t = 0 only log10(1
// - p) is left, so p = 0.25 gives log10(0.75). The soft label gives 0.75 · log10(0.5) + 0.25 ·
// log10(0.5), about -0.301. A NaN label matches neither zero weight, so both parts are taken and
// the result is NaN.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLossTermTest,
    ::testing::Values(LogLossTermCase{"certain_right_positive", 1.0f, 1.0f, 0.0f},
                      LogLossTermCase{"certain_right_negative", 0.0f, 0.0f, 0.0f},
                      LogLossTermCase{"certain_wrong_positive", 0.0f, 1.0f, -kInf},
                      LogLossTermCase{"certain_wrong_negative", 1.0f, 0.0f, -kInf},
                      LogLossTermCase{"uncertain_positive", 0.25f, 1.0f, library_log10(0.25f)},
                      LogLossTermCase{"uncertain_negative", 0.25f, 0.0f, library_log10(0.75f)},
                      // a soft label weighs both parts, each in float, negative part first
                      LogLossTermCase{"soft_label", 0.5f, 0.25f,
                                      library_log10(0.5f) * 0.75f + library_log10(0.5f) * 0.25f},
                      LogLossTermCase{"nan_probability", kNaN, 1.0f, kNaN},
                      LogLossTermCase{"nan_label", 0.5f, kNaN, kNaN}),
    [](const auto& info) { return info.param.name; });

// Only a weight of exactly 0 changes a term; every other row gives the plain formula, bit for bit.
TEST(LogLossTerm, matches_the_plain_formula_unless_a_weight_is_zero) {
    // The edges are chosen for rounding: 1 - 2^-26 rounds to 1 in float, so the negative part
    // becomes log10(1) = 0, while 1 - 2^-24 is the largest float below 1 and leaves a tiny
    // non-zero 1 - p.
    const float probabilities[] = {0.0f, 1e-30f, 0x1p-26f, 0.1f, 0.5f, 0.9f, 1.0f - 0x1p-24f, 1.0f, 1.5f, -0.5f, kNaN};
    // -0.0f equals zero and must drop its part like +0. The smallest subnormal, 2^-149, is not
    // zero: beside p = 0 it still multiplies -inf and gives -inf. Likewise 1 - 2^-24 leaves a
    // weight of 2^-24 on the negative part, so a comparison with any tolerance around 0 or 1 would
    // fail here.
    const float truths[] = {0.0f, -0.0f, 1.0f, 0.25f, 0.5f, 2.0f, -1.0f, 0x1p-149f, 1.0f - 0x1p-24f, kNaN};
    for (const float p : probabilities) {
        for (const float t : truths) {
            // Same operand order as the term, negative part first, because the comparison is for
            // identical floats. For a zero weight beside log10(0) this formula yields -inf · 0 =
            // NaN, which is why the two branches below expect something else.
            const float plain = library_log10(1.0f - p) * (1.0f - t) + library_log10(p) * t;
            const float term = log_loss_term(p, t);
            // True for -0.0f as well. A NaN label fails this test and the next, and so ends in the
            // plain-formula branch.
            if (t == 0.0f) {
                EXPECT_TRUE(same_float(term, library_log10(1.0f - p))) << "p " << p << " t " << t;
            } else if (t == 1.0f) {
                // The 0.0f stands where the dropped negative part would be. Adding it changes no
                // value except -0, which becomes +0.
                EXPECT_TRUE(same_float(term, 0.0f + library_log10(p))) << "p " << p << " t " << t;
            } else {
                // Labels outside 0..1 are not clamped: for p = 0.5 and t = 2 the weights are -1
                // and 2, and the term is log10(0.5), about -0.301.
                EXPECT_TRUE(same_float(term, plain)) << "p " << p << " t " << t;
            }
        }
    }
}

// ---- shape errors ---------------------------------------------------------------------------

struct ClassificationErrorCase {
    std::string name;
    std::vector<float> y_pred;
    std::vector<float> y_true;
    // Compared as a whole string, so a change of wording in either analysis needs a change here.
    std::string message;
};

void PrintTo(const ClassificationErrorCase& c, std::ostream* os) { *os << c.name; }

class ClassificationAnalysisErrorTest : public ::testing::TestWithParam<ClassificationErrorCase> {};

// Both analyses must refuse the same input with the same text, so each case is run through the two
// of them.
TEST_P(ClassificationAnalysisErrorTest, both_kernels_test_length_before_emptiness) {
    const auto& c = GetParam();
    const auto classes = classification_analysis(c.y_pred, c.y_true);
    // Stops the test on an unexpected success, since error() may be read only when there is no
    // value.
    ASSERT_FALSE(classes.has_value());
    EXPECT_EQ(classes.error().message, c.message);
    // The threshold plays no part in these cases, as the shape is refused first; 0.5 is just a
    // valid value.
    const auto logistic = logistic_regression_analysis(c.y_pred, c.y_true, 0.5f);
    ASSERT_FALSE(logistic.has_value());
    EXPECT_EQ(logistic.error().message, c.message);
}

// An empty prediction beside one row breaks both conditions, and its message shows that lengths
// are compared first. Two empty vectors agree in length (0 = 0), so only they reach the emptiness
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassificationAnalysisErrorTest,
    ::testing::Values(
        ClassificationErrorCase{"empty_prediction_beside_one_row", {}, {1.0f}, "Arrays have different lengths"},
        ClassificationErrorCase{"unequal_lengths", {1.0f}, {1.0f, 0.0f}, "Arrays have different lengths"},
        ClassificationErrorCase{"both_empty", {}, {}, "Arrays have no data"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane
