// Regression: the eight metrics through regression_analysis (both passes over all rows, finalise).
#include "core/analyses/regression.hpp"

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

// Reached through unguarded divisions by zero and through log10(0); both signs are expected below.
constexpr float kInf = std::numeric_limits<float>::infinity();
// Expected where zero is divided by zero, where infinities cancel, or where a NaN input runs
// through a sum.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct RegressionCase {
    // Doubles as the generated test name, so it must be unique in the suite and free of spaces and
    // punctuation.
    std::string name;
    std::vector<float> y_pred;
    std::vector<float> y_true;
    // Only the metrics a case is about need to be listed; the complete key set has its own test
    // further down.
    std::vector<Expected32> expected;
};

// Must stay beside the struct for GoogleTest to find it by argument-dependent lookup when it
// prints a failing parameter.
void PrintTo(const RegressionCase& c, std::ostream* os) { *os << c.name; }

class RegressionAnalysisTest : public ::testing::TestWithParam<RegressionCase> {};

// The expected numbers follow the definitions the kernel implements, which differ in places from
// the textbook ones: RSquared is S / SST, and MaxError takes the signed difference, truth minus
// prediction. Check a case against those definitions before changing its numbers.
TEST_P(RegressionAnalysisTest, computes_the_stored_metric_definitions) {
    const auto& c = GetParam();
    const auto metrics = regression_analysis(c.y_pred, c.y_true);
    // The map is dereferenced next, so an error has to end the test here.
    ASSERT_TRUE(metrics.has_value()) << metrics.error().message;
    expect_metrics(*metrics, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegressionAnalysisTest,
    ::testing::Values(
        // S = 1.5, A = 2, mean = 2.875, SST = 29.1875, inv = 0.25; the row with T = -0.5
        // contributes -1 to Q.
        RegressionCase{"worked_example",
                       {2.5f, 0.0f, 2.0f, 8.0f},
                       {3.0f, -0.5f, 2.0f, 7.0f},
                       {{"RootMeanSquaredError", 0.61237246f},
                        {"MeanSquaredError", 0.375f},
                        {"MeanAbsoluteError", 0.5f},
                        {"RSquared", 0.051391862f},
                        {"MaxError", 0.5f},
                        {"MeanSquaredLogError", 0.3461923f, 5e-7},
                        {"RootMeanSquaredLogError", 1.1767622f, 5e-7},
                        {"MeanAbsolutePercentageError", -17.261904f, 5e-7}}},
        // Every d is -1: MaxError never drops below its start at 0; RSquared is the ratio S / SST.
        RegressionCase{"predictions_one_too_high",
                       {2.0f, 3.0f, 4.0f, 5.0f},
                       {1.0f, 2.0f, 3.0f, 4.0f},
                       {{"RootMeanSquaredError", 1.0f},
                        {"MeanSquaredError", 1.0f},
                        {"MeanAbsoluteError", 1.0f},
                        {"RSquared", 0.8f},
                        {"MaxError", 0.0f},
                        {"MeanAbsolutePercentageError", 52.083336f, 5e-7}}},
        RegressionCase{"perfect_predictions",
                       {1.0f, 2.0f, 3.0f},
                       {1.0f, 2.0f, 3.0f},
                       {{"RootMeanSquaredError", 0.0f},
                        {"MeanSquaredError", 0.0f},
                        {"MeanAbsoluteError", 0.0f},
                        {"RSquared", 0.0f},
                        {"MaxError", 0.0f},
                        {"MeanSquaredLogError", 0.0f},
                        {"RootMeanSquaredLogError", 0.0f},
                        {"MeanAbsolutePercentageError", 0.0f}}},
        // inv = 1 and SST = 0, and the zero denominator is not guarded.
        RegressionCase{"single_row",
                       {1.0f},
                       {2.0f},
                       {{"RSquared", kInf}, {"MaxError", 1.0f}, {"MeanAbsolutePercentageError", 50.0f}}},
        RegressionCase{"perfect_single_row_has_nan_r_squared", {2.0f}, {2.0f}, {{"RSquared", kNaN}}},
        RegressionCase{"zero_true_value_makes_mape_infinite",
                       {1.0f, 1.0f},
                       {0.0f, 1.0f},
                       {{"MeanAbsolutePercentageError", kInf}, {"MaxError", 0.0f}}},
        RegressionCase{"negative_zero_true_value_makes_mape_negative_infinite",
                       {1.0f},
                       {-0.0f},
                       {{"MeanAbsolutePercentageError", -kInf}}},
        RegressionCase{"zero_over_zero_makes_mape_nan", {0.0f, 1.0f}, {0.0f, 2.0f},
                       {{"MeanAbsolutePercentageError", kNaN}}},
        // log10(-1 + 1) = -inf, squared by the log errors.
        RegressionCase{"true_value_minus_one_makes_log_errors_infinite",
                       {0.0f, 2.0f},
                       {-1.0f, 2.0f},
                       {{"MeanSquaredLogError", kInf}, {"RootMeanSquaredLogError", kInf}}},
        RegressionCase{"prediction_minus_one_elsewhere_makes_log_errors_nan",
                       {0.0f, -1.0f},
                       {-1.0f, 2.0f},
                       {{"MeanSquaredLogError", kNaN}, {"RootMeanSquaredLogError", kNaN}}},
        RegressionCase{"nan_prediction_spares_only_max_error",
                       {kNaN, 1.0f},
                       {3.0f, 2.0f},
                       {{"RootMeanSquaredError", kNaN},
                        {"MeanSquaredError", kNaN},
                        {"MeanAbsoluteError", kNaN},
                        {"RSquared", kNaN},
                        {"MaxError", 1.0f},
                        {"MeanSquaredLogError", kNaN},
                        {"RootMeanSquaredLogError", kNaN},
                        {"MeanAbsolutePercentageError", kNaN}}},
        // A walked left to right in float: 2^24 + 1 rounds back to 2^24 twice. Pairing the two
        // ones first, or accumulating in double, would give 2^24 + 2.
        RegressionCase{"sums_run_left_to_right_in_float",
                       {0.0f, 0.0f, 0.0f},
                       {16777216.0f, 1.0f, 1.0f},
                       {{"MeanAbsoluteError", 16777216.0f * (1.0f / 3.0f)}}}),
    [](const auto& info) { return info.param.name; });

// Compares names and order, so a metric that is added, dropped or moved fails here even when no
// value changes.
TEST(RegressionAnalysis, returns_the_eight_keys_in_table_order) {
    const std::vector<float> values{1.0f, 2.0f};
    // The same vector serves as prediction and truth, which meets the equal-length rule; the
    // values themselves are not looked at.
    const auto metrics = regression_analysis(values, values);
    // Needed before the dereference below, which requires a value.
    ASSERT_TRUE(metrics.has_value());
    EXPECT_EQ(keys_of(*metrics),
              (std::vector<std::string>{"RootMeanSquaredError", "MeanSquaredError", "MeanAbsoluteError", "RSquared",
                                        "MaxError", "MeanSquaredLogError", "RootMeanSquaredLogError",
                                        "MeanAbsolutePercentageError"}));
}

struct RegressionErrorCase {
    std::string name;
    std::vector<float> y_pred;
    std::vector<float> y_true;
    // Matched character for character against the error text, spelling included, so the kernel and
    // this table have to change together.
    std::string message;
};

void PrintTo(const RegressionErrorCase& c, std::ostream* os) { *os << c.name; }

class RegressionAnalysisErrorTest : public ::testing::TestWithParam<RegressionErrorCase> {};

// Each case must come back as an error rather than as a map of NaN or infinite metrics, which is
// what a division by a row count of zero would otherwise lead to.
TEST_P(RegressionAnalysisErrorTest, rejects_arrays_before_computing) {
    const auto& c = GetParam();
    const auto metrics = regression_analysis(c.y_pred, c.y_true);
    // error() may be read only when no value is present, so an unexpected success stops the test.
    ASSERT_FALSE(metrics.has_value());
    EXPECT_EQ(metrics.error().message, c.message);
}

// The empty vector is tried on either side of a one-row vector, and both give the length message,
// so lengths are compared before emptiness. Only when both are empty do the lengths agree at 0 and
// the second message appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegressionAnalysisErrorTest,
    ::testing::Values(RegressionErrorCase{"empty_prediction_beside_one_row", {}, {1.0f}, "Arrays have different lengths"},
                      RegressionErrorCase{"empty_truth_beside_one_row", {1.0f}, {}, "Arrays have different lengths"},
                      RegressionErrorCase{"unequal_lengths", {1.0f, 2.0f}, {1.0f}, "Arrays have different lengths"},
                      RegressionErrorCase{"both_empty", {}, {}, "Arrays are emtpy"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane
