// The two performance drift checks: model types, metric names, reading both reports, the one drift
// rule under each table row, and which error wins.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/analyses/one_call.hpp"
#include "core/checks/checks.hpp"
#include "core/drift/document.hpp"

namespace quorvane {
namespace {

// Documents are compared as whole strings, so key order and number formatting are part of what
// these tests fix.
const std::string kPassed = R"({"passed":true})";

// quiet_NaN compares false with every number, itself included; the NaN rows further down depend on
// that.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds a document with exactly one failReport entry by joining strings. Nothing is escaped, so
// key and message must hold no quotes or backslashes.
std::string failure(const std::string& key, const std::string& message) {
    return R"({"passed":false,"failReport":{")" + key + R"(":")" + message + R"("}})";
}

// Reports as the analyses return them.
MetricMap classification_report() {
    // Three of the four predictions match, so Accuracy is 0.75. The result is dereferenced
    // unchecked here and in the two builders below, so the inputs must stay ones the analysis
    // accepts.
    const std::vector<float> y_pred{1.0f, 0.0f, 0.0f, 0.0f};
    const std::vector<float> y_true{1.0f, 1.0f, 0.0f, 0.0f};
    return *classification_analysis(y_pred, y_true);
}

MetricMap logistic_report() {
    // Scores instead of 0/1 labels. This report carries LogLoss beside the classification keys,
    // which lets the rows below use it for both the logistic and the binary model type.
    const std::vector<float> y_pred{0.9f, 0.2f, 0.6f, 0.4f};
    const std::vector<float> y_true{1.0f, 0.0f, 0.0f, 1.0f};
    return *logistic_regression_analysis(y_pred, y_true, 0.5f);
}

// Its MeanAbsolutePercentageError is negative (about -17.26).
MetricMap regression_report() {
    // The second true value is -0.5, and that is where the negative percentage comes from:
    // absolute errors over signed true values give 0.1667, -1, 0 and 0.1429, whose mean times 100
    // is about -17.26. Changing these inputs can remove the negative baseline that
    // identical_regression_reports_pass needs.
    const std::vector<float> y_pred{2.5f, 0.0f, 2.0f, 8.0f};
    const std::vector<float> y_true{3.0f, -0.5f, 2.0f, 7.0f};
    return *regression_analysis(y_pred, y_true);
}

// The map is taken by value, so the caller's report stays as it was and calls can be nested to
// change several keys. A key that exists is overwritten; a new one, such as "Unrelated", is added.
MetricMap with(MetricMap map, const std::string& key, float value) {
    map.insert_or_assign(key, value);
    return map;
}

// Copies every entry but one, and leaves the source alone. A key that is not in the map gives an
// equal copy, so a misspelt key would make a "missing key" row test a complete report.
MetricMap without(const MetricMap& map, const std::string& key) {
    MetricMap copy;
    for (const auto& [name, value] : map) {
        if (name != key) copy.insert_or_assign(name, value);
    }
    return copy;
}

// One call of a runtime entry and its whole outcome. The name also becomes the suffix of the gtest
// name, so it must be unique within its table and use only letters, digits and underscores.
struct EntryCase {
    std::string name;
    std::string model_type;
    // An empty list is not the same as nullopt: it asks for the partial entry with no metric
    // selected, which compares nothing but still reads both reports.
    std::optional<std::vector<std::string>> metrics;  // nullopt: the full entry
    MetricMap baseline;
    MetricMap latest;
    float threshold;
    bool ok;           // whether a document comes back
    std::string text;  // the document, or the error message
};

// gtest finds this overload through the argument's namespace and prints the short name for a
// failing case in place of the raw bytes of the struct.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

// Sends the case to the partial entry when a list is present, even an empty one, and to the full
// entry otherwise. Both take baseline before latest; swapping them would turn a fall into a rise.
Expected<std::string> run(const EntryCase& c) {
    if (c.metrics) {
        return model_performance_runtime_entry_partial(c.model_type, c.baseline, c.latest, *c.metrics, c.threshold);
    }
    return model_performance_runtime_entry_full(c.model_type, c.baseline, c.latest, c.threshold);
}

class PerformanceEntryTest : public ::testing::TestWithParam<EntryCase> {};

// The ASSERT in each branch guards the line after it: the document may be read only when there is
// one, and the error only when there is none. Drift that fails the check is still a document, so
// such rows have ok set to true.
TEST_P(PerformanceEntryTest, returns_document_or_first_error) {
    const auto& c = GetParam();
    const auto result = run(c);
    if (c.ok) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, c.text);
    } else {
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error().message, c.text);
        EXPECT_EQ(result.error().error_class, ErrorClass::operation);
    }
}

using Names = std::vector<std::string>;
// 0.1f is not exactly one tenth, so the limits and differences in the tables are float results.
// That is why 0.9f against 0.8f is reported as 0.099999964 and not 0.1.
constexpr float kTenth = 0.1f;

// The number in a message is the distance between latest and baseline, not the distance past the
// allowance. With baseline 1, threshold 0.25 and latest 0.5 the limit is 0.75, yet the text says
// 0.5. A partial check writes entries in the order of the list, with a repeated name written once
// at its first place. A full check uses table order, so RSquared comes before MaxError, which
// alphabetical order would reverse. The empty selections pass although a metric moved far, since
// nothing was selected.
INSTANTIATE_TEST_SUITE_P(
    Documents, PerformanceEntryTest,
    ::testing::Values(
        EntryCase{"identical_classification_reports_pass", "BinaryClassification", std::nullopt,
                  classification_report(), classification_report(), kTenth, true, kPassed},
        EntryCase{"halved_accuracy_fails", "BinaryClassification", std::nullopt,
                  with(classification_report(), "Accuracy", 1.0f), with(classification_report(), "Accuracy", 0.5f),
                  0.25f, true, R"({"passed":false,"failReport":{"Accuracy":"Below threshold by 0.5"}})"},
        EntryCase{"tenth_threshold_allows_0_81", "BinaryClassification", std::nullopt,
                  with(classification_report(), "Accuracy", 0.9f), with(classification_report(), "Accuracy", 0.81f),
                  kTenth, true, kPassed},
        EntryCase{"tenth_threshold_rejects_0_8", "BinaryClassification", std::nullopt,
                  with(classification_report(), "Accuracy", 0.9f), with(classification_report(), "Accuracy", 0.8f),
                  kTenth, true,
                  R"({"passed":false,"failReport":{"Accuracy":"Below threshold by 0.099999964"}})"},
        EntryCase{"empty_logistic_selection_passes", "LogisticRegression", Names{}, logistic_report(),
                  with(logistic_report(), "Accuracy", 0.0f), kTenth, true, kPassed},
        EntryCase{"logistic_partial_compares_log_loss", "LogisticRegression", Names{"LogLoss"},
                  with(logistic_report(), "LogLoss", 0.3f), with(logistic_report(), "LogLoss", 0.7f), kTenth, true,
                  R"({"passed":false,"failReport":{"LogLoss":"Exceeded threshold by 0.39999998"}})"},
        EntryCase{"logistic_full_includes_log_loss", "LogisticRegression", std::nullopt,
                  with(logistic_report(), "LogLoss", 0.3f), with(logistic_report(), "LogLoss", 0.7f), kTenth, true,
                  R"({"passed":false,"failReport":{"LogLoss":"Exceeded threshold by 0.39999998"}})"},
        EntryCase{"binary_full_ignores_log_loss", "BinaryClassification", std::nullopt,
                  with(logistic_report(), "LogLoss", 0.3f), with(logistic_report(), "LogLoss", 0.7f), kTenth, true,
                  kPassed},
        EntryCase{"empty_regression_selection_passes", "LinearRegression", Names{}, regression_report(),
                  with(regression_report(), "MaxError", 50.0f), kTenth, true, kPassed},
        EntryCase{"repeated_name_writes_one_entry", "LogisticRegression", Names{"Accuracy", "Accuracy"},
                  with(logistic_report(), "Accuracy", 1.0f), with(logistic_report(), "Accuracy", 0.5f), kTenth, true,
                  R"({"passed":false,"failReport":{"Accuracy":"Below threshold by 0.5"}})"},
        EntryCase{"entries_follow_the_list_order", "LogisticRegression", Names{"LogLoss", "Accuracy", "LogLoss"},
                  with(with(logistic_report(), "Accuracy", 1.0f), "LogLoss", 0.25f),
                  with(with(logistic_report(), "Accuracy", 0.5f), "LogLoss", 0.5f), kTenth, true,
                  R"({"passed":false,"failReport":{"LogLoss":"Exceeded threshold by 0.25",)"
                  R"("Accuracy":"Below threshold by 0.5"}})"},
        EntryCase{"each_failing_metric_gets_its_own_entry_in_table_order", "LinearRegression", std::nullopt,
                  with(with(regression_report(), "MaxError", 1.0f), "RSquared", 1.0f),
                  with(with(regression_report(), "MaxError", 3.0f), "RSquared", 2.0f), kTenth, true,
                  R"({"passed":false,"failReport":{"RSquared":"Exceeded threshold by 1",)"
                  R"("MaxError":"Exceeded threshold by 2"}})"},
        EntryCase{"extra_keys_are_ignored", "BinaryClassification", std::nullopt,
                  with(classification_report(), "Unrelated", 1.0f), with(classification_report(), "Unrelated", -9.0f),
                  kTenth, true, kPassed},
        // Its negative MeanAbsolutePercentageError must not fail against itself.
        EntryCase{"identical_regression_reports_pass", "LinearRegression", std::nullopt, regression_report(),
                  regression_report(), kTenth, true, kPassed},
        EntryCase{"regression_partial_checks_named_metric_only", "LinearRegression", Names{"MaxError"},
                  with(regression_report(), "MaxError", 2.0f),
                  with(with(regression_report(), "MaxError", 4.0f), "RSquared", 50.0f), 0.5f, true,
                  R"({"passed":false,"failReport":{"MaxError":"Exceeded threshold by 2"}})"}),
    [](const auto& info) { return info.param.name; });

// Together these rows fix the order in which errors win: model type, then metric names, then the
// baseline report, then the latest report, and last LogLoss under binary classification. Rows with
// two faults prove each step; names_checked_before_reports, for example, passes a wrong name and
// two empty reports and expects the name error. LogLoss gets past the name check for a binary
// model and is refused later with its own message, even when Accuracy has already drifted. The
// report errors end in the same words for all three model types.
INSTANTIATE_TEST_SUITE_P(
    Errors, PerformanceEntryTest,
    ::testing::Values(
        EntryCase{"model_type_letter_case", "binaryclassification", std::nullopt, classification_report(),
                  classification_report(), kTenth, false, "Invalid model type"},
        EntryCase{"model_type_added_space", "BinaryClassification ", std::nullopt, classification_report(),
                  classification_report(), kTenth, false, "Invalid model type"},
        EntryCase{"model_type_checked_before_names", "Regression", Names{"NoSuchMetric"}, MetricMap{}, MetricMap{},
                  kTenth, false, "Invalid model type"},
        EntryCase{"classification_name_for_regression", "LinearRegression", Names{"RSquared", "Accuracy"},
                  regression_report(), regression_report(), kTenth, false, "Invalid metric name passed"},
        EntryCase{"names_checked_before_reports", "LinearRegression", Names{"RSquared", "Accuracy"}, MetricMap{},
                  MetricMap{}, kTenth, false, "Invalid metric name passed"},
        EntryCase{"log_loss_for_binary_classification", "BinaryClassification", Names{"LogLoss"},
                  classification_report(), classification_report(), kTenth, false,
                  "Invalid metric name passed: LogLoss is not valid for Binary Classification"},
        EntryCase{"log_loss_error_even_after_a_failure", "BinaryClassification", Names{"Accuracy", "LogLoss"},
                  classification_report(), with(classification_report(), "Accuracy", 0.0f), kTenth, false,
                  "Invalid metric name passed: LogLoss is not valid for Binary Classification"},
        EntryCase{"invalid_latest_before_log_loss", "BinaryClassification", Names{"LogLoss"},
                  classification_report(), without(classification_report(), "F1Score"), kTenth, false,
                  "Invalid latest report: Invalid regression report"},
        EntryCase{"logistic_full_needs_log_loss", "LogisticRegression", std::nullopt, classification_report(),
                  classification_report(), kTenth, false, "Invalid baseline report: Invalid regression report"},
        EntryCase{"latest_missing_f1_binary", "BinaryClassification", std::nullopt, classification_report(),
                  without(classification_report(), "F1Score"), kTenth, false,
                  "Invalid latest report: Invalid regression report"},
        EntryCase{"latest_missing_f1_logistic", "LogisticRegression", Names{"Accuracy"}, logistic_report(),
                  without(logistic_report(), "F1Score"), kTenth, false,
                  "Invalid latest report: Invalid regression report"},
        EntryCase{"latest_missing_key_regression", "LinearRegression", std::nullopt, regression_report(),
                  without(regression_report(), "RSquared"), kTenth, false,
                  "Invalid latest report: Invalid regression report"},
        EntryCase{"classification_report_for_regression", "LinearRegression", std::nullopt, regression_report(),
                  classification_report(), kTenth, false, "Invalid latest report: Invalid regression report"},
        EntryCase{"baseline_error_wins", "BinaryClassification", std::nullopt,
                  without(classification_report(), "Accuracy"), without(classification_report(), "F1Score"), kTenth,
                  false, "Invalid baseline report: Invalid regression report"},
        EntryCase{"baseline_error_wins_regression", "LinearRegression", Names{}, MetricMap{}, MetricMap{}, kTenth,
                  false, "Invalid baseline report: Invalid regression report"},
        EntryCase{"regression_name_for_classification", "BinaryClassification", Names{"Accuracy", "RSquared"},
                  classification_report(), classification_report(), kTenth, false, "Invalid metric name passed"},
        EntryCase{"name_letter_case", "BinaryClassification", Names{"accuracy"}, classification_report(),
                  classification_report(), kTenth, false, "Invalid metric name passed"},
        EntryCase{"name_leading_space", "LogisticRegression", Names{" Accuracy"}, logistic_report(),
                  logistic_report(), kTenth, false, "Invalid metric name passed"},
        EntryCase{"name_trailing_space", "LinearRegression", Names{"MaxError "}, regression_report(),
                  regression_report(), kTenth, false, "Invalid metric name passed"},
        EntryCase{"name_prefix_only", "LinearRegression", Names{"MeanSquared"}, regression_report(),
                  regression_report(), kTenth, false, "Invalid metric name passed"},
        EntryCase{"empty_name", "BinaryClassification", Names{""}, classification_report(), classification_report(),
                  kTenth, false, "Invalid metric name passed"}),
    [](const auto& info) { return info.param.name; });


// ---- one metric against its baseline ---------------------------------------------------------

enum class Kind { binary, logistic, linear };

// Gives the exact text the runtime entries accept; any change in case or spacing would make each
// call fail with "Invalid model type". A new Kind needs a case here and in report_of, or it falls
// through to the empty return.
const char* model_type_of(Kind kind) {
    switch (kind) {
        case Kind::binary: return "BinaryClassification";
        case Kind::logistic: return "LogisticRegression";
        case Kind::linear: return "LinearRegression";
    }
    return "";
}

// Returns a report with every key its model type requires. The comparison tests then overwrite one
// metric, so a failure to read the report cannot be mistaken for a result of the comparison.
MetricMap report_of(Kind kind) {
    switch (kind) {
        case Kind::binary: return classification_report();
        case Kind::logistic: return logistic_report();
        case Kind::linear: return regression_report();
    }
    return {};
}

// One metric moved from a baseline value to a latest value under a threshold. The metric must be a
// row of the given kind, because the test also passes it by name to the partial entry.
struct CompareCase {
    std::string name;
    Kind kind;
    std::string metric;
    float threshold;
    float baseline;
    float latest;
    // Holds only the message text; the test wraps it with the metric's key through failure().
    std::optional<std::string> message;  // nullopt: the metric passes
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class PerformanceCompareTest : public ::testing::TestWithParam<CompareCase> {};

// Reports that differ only in `metric`, checked for that metric alone and in full.
TEST_P(PerformanceCompareTest, fails_only_beyond_the_allowance) {
    const auto& c = GetParam();
    // Starts from a complete report and sets the metric under test to the baseline value of the
    // case.
    const MetricMap baseline = with(report_of(c.kind), c.metric, c.baseline);
    // The latest report is a copy of the baseline with one value changed. All other metrics are
    // therefore equal on both sides, and any entry in the result must come from this metric.
    const MetricMap latest = with(baseline, c.metric, c.latest);
    const std::string expected = c.message ? failure(c.metric, *c.message) : kPassed;
    // Checks the metric alone, through a list with one name.
    const auto partial = model_performance_runtime_entry_partial(model_type_of(c.kind), baseline, latest,
                                                                 {c.metric}, c.threshold);
    ASSERT_TRUE(partial.has_value()) << partial.error().message;
    EXPECT_EQ(*partial, expected);
    // The full check must give the very same document. It compares the other rows too, so this
    // also requires that equal values pass, including the negative percentage error in the
    // regression report.
    const auto full = model_performance_runtime_entry_full(model_type_of(c.kind), baseline, latest, c.threshold);
    ASSERT_TRUE(full.has_value()) << full.error().message;
    EXPECT_EQ(*full, expected);
}

// The allowance is |baseline| * threshold, on the side where the metric gets worse, and landing on
// the limit passes. For MaxError with baseline 2 and threshold 0.5 the limit is 3: 3 passes, and 4
// fails with a distance of 2. For a baseline of -10 and threshold 0.1 the limit is -9, so -9
// passes and -8.5 fails by 1.5. A zero baseline leaves no allowance, so 0 passes against 0 while
// -0.25 fails for a classification metric. An infinite latest value gives an infinite distance,
// written as "inf".
INSTANTIATE_TEST_SUITE_P(
    Cases, PerformanceCompareTest,
    ::testing::Values(
        CompareCase{"accuracy_halved", Kind::binary, "Accuracy", 0.25f, 1.0f, 0.5f, "Below threshold by 0.5"},
        CompareCase{"max_error_doubled", Kind::linear, "MaxError", 0.5f, 2.0f, 4.0f, "Exceeded threshold by 2"},
        CompareCase{"exact_boundary_passes", Kind::binary, "Accuracy", 0.25f, 1.0f, 0.75f, std::nullopt},
        CompareCase{"regression_boundary_passes", Kind::linear, "MaxError", 0.5f, 2.0f, 3.0f, std::nullopt},
        // k * B = 0.9f * 0.9f = 0.80999994 in float.
        CompareCase{"float_tenth_allows_0_81", Kind::binary, "Accuracy", 0.1f, 0.9f, 0.81f, std::nullopt},
        CompareCase{"float_tenth_rejects_0_8", Kind::binary, "Accuracy", 0.1f, 0.9f, 0.8f,
                    "Below threshold by 0.099999964"},
        CompareCase{"logistic_compares_the_shared_metrics", Kind::logistic, "F1Score", 0.1f, 0.9f, 0.8f,
                    "Below threshold by 0.099999964"},
        CompareCase{"zero_against_zero_passes", Kind::binary, "RecallPositive", 0.1f, 0.0f, 0.0f, std::nullopt},
        CompareCase{"zero_against_zero_passes_regression", Kind::linear, "RSquared", 0.1f, 0.0f, 0.0f, std::nullopt},
        CompareCase{"negative_latest_below_zero_baseline_fails", Kind::binary, "PrecisionNegative", 0.1f, 0.0f,
                    -0.25f, "Below threshold by 0.25"},
        // RSquared is compared like every regression error, whatever its name suggests.
        CompareCase{"falling_r_squared_passes", Kind::linear, "RSquared", 0.1f, 0.9f, 0.1f, std::nullopt},
        CompareCase{"rising_r_squared_fails", Kind::linear, "RSquared", 0.1f, 0.5f, 0.9f,
                    "Exceeded threshold by 0.39999998"},
        // A loss that rises is drift; one that falls is not.
        CompareCase{"falling_log_loss_passes", Kind::logistic, "LogLoss", 0.1f, 0.7f, 0.3f, std::nullopt},
        CompareCase{"rising_log_loss_fails", Kind::logistic, "LogLoss", 0.1f, 0.3f, 0.7f,
                    "Exceeded threshold by 0.39999998"},
        CompareCase{"log_loss_boundary_passes", Kind::logistic, "LogLoss", 0.1f, 0.5f, 0.55f, std::nullopt},
        CompareCase{"infinite_log_loss_fails", Kind::logistic, "LogLoss", 0.1f, 0.5f, kInf,
                    "Exceeded threshold by inf"},
        CompareCase{"infinite_regression_latest_fails", Kind::linear, "MeanSquaredLogError", 0.1f, 1.0f, kInf,
                    "Exceeded threshold by inf"},
        // A NaN on either side never fails.
        CompareCase{"nan_latest_passes_classification", Kind::binary, "Accuracy", 0.1f, 0.9f, kNaN, std::nullopt},
        CompareCase{"nan_baseline_passes_classification", Kind::binary, "Accuracy", 0.1f, kNaN, -5.0f,
                    std::nullopt},
        CompareCase{"nan_latest_passes_regression", Kind::linear, "MaxError", 0.1f, 1.0f, kNaN, std::nullopt},
        CompareCase{"nan_baseline_passes_regression", Kind::linear, "MaxError", 0.1f, kNaN, 100.0f, std::nullopt},
        CompareCase{"nan_log_loss_passes", Kind::logistic, "LogLoss", 0.1f, 0.5f, kNaN, std::nullopt},
        CompareCase{"nan_threshold_passes", Kind::linear, "MaxError", kNaN, 1.0f, 100.0f, std::nullopt},
        // Negative baselines: the allowance still lies on the passing side of B, so a report
        // equal to its baseline passes and the boundary is |B| * threshold away.
        CompareCase{"negative_mape_equal_to_baseline_passes", Kind::linear, "MeanAbsolutePercentageError", 0.1f,
                    -17.261904f, -17.261904f, std::nullopt},
        CompareCase{"negative_regression_boundary_passes", Kind::linear, "MeanAbsolutePercentageError", 0.1f,
                    -10.0f, -9.0f, std::nullopt},
        CompareCase{"negative_regression_rising_past_allowance_fails", Kind::linear, "MeanAbsolutePercentageError",
                    0.1f, -10.0f, -8.5f, "Exceeded threshold by 1.5"},
        CompareCase{"negative_regression_falling_passes", Kind::linear, "MeanAbsolutePercentageError", 0.1f, -10.0f,
                    -30.0f, std::nullopt},
        CompareCase{"negative_classification_equal_to_baseline_passes", Kind::binary, "Accuracy", 0.1f, -1.0f,
                    -1.0f, std::nullopt},
        CompareCase{"negative_classification_boundary_passes", Kind::binary, "Accuracy", 0.25f, -1.0f, -1.25f,
                    std::nullopt},
        CompareCase{"negative_classification_falling_past_allowance_fails", Kind::binary, "Accuracy", 0.25f, -1.0f,
                    -1.5f, "Below threshold by 0.5"},
        CompareCase{"negative_log_loss_equal_to_baseline_passes", Kind::logistic, "LogLoss", 0.1f, -0.5f, -0.5f,
                    std::nullopt},
        CompareCase{"negative_log_loss_rising_past_allowance_fails", Kind::logistic, "LogLoss", 0.5f, -1.0f,
                    -0.25f, "Exceeded threshold by 0.75"},
        // -0 is not below zero: the factor as written, and k * -0 = -0 either way.
        CompareCase{"negative_zero_baseline_behaves_as_zero", Kind::binary, "Accuracy", 0.1f, -0.0f, -0.25f,
                    "Below threshold by 0.25"}),
    [](const auto& info) { return info.param.name; });

// ---- every row of a model type ------------------------------------------------------------------

struct ModelTypeRows {
    // Selects the model type text passed to both entries, and also the printed name and the test
    // name.
    Kind kind;
    // The order matters: the expected document is built by walking this list, and the full check
    // must write its entries in the same order.
    std::vector<std::string> keys;    // the model type's rows, in table order
    // Runs parallel to keys and is read with the same index, so both must have the same length. A
    // key added to one needs its direction added to the other.
    std::vector<bool> rises;          // whether the row fails when it rises (else when it falls)
};

// Prints the model type, which is enough to tell the cases apart because each one appears once.
void PrintTo(const ModelTypeRows& c, std::ostream* os) { *os << model_type_of(c.kind); }

class PerformanceRowsTest : public ::testing::TestWithParam<ModelTypeRows> {};

// Metric i moves by (i + 1) / 16 in its failing direction, so each entry shows which row was
// read, compared and reported; the full check and the list of every name give the same document.
TEST_P(PerformanceRowsTest, each_key_is_read_compared_and_reported_by_its_own_row) {
    const auto& c = GetParam();
    MetricMap baseline;
    MetricMap latest;
    // Present only in the latest report and belonging to no row, so the check has to ignore it: it
    // must cause neither an error nor an entry.
    latest.insert_or_assign("Unrelated", 5.0f);
    std::string expected = R"({"passed":false,"failReport":{)";
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
        // Sixteenths are exact in binary floating point, so 1 + step and 1 - step lose nothing and
        // the difference gives back the step exactly. The third row moves by 3/16 = 0.1875, the
        // eighth by 0.5. Steps in tenths would bring rounding into the expected text.
        const float step = static_cast<float>(i + 1) / 16.0f;
        baseline.insert_or_assign(c.keys[i], 1.0f);
        // Each row moves in the direction that counts as worse for it. A row compared in the wrong
        // direction would pass and its entry would be absent from the document.
        latest.insert_or_assign(c.keys[i], c.rises[i] ? 1.0f + step : 1.0f - step);
        // Adds one "key":"message" pair, with a comma before each pair but the first. number_text
        // formats the step, so the expected number does not depend on a format written out by hand
        // here.
        expected += (i == 0 ? "\"" : ",\"") + c.keys[i] + "\":\"" +
                    (c.rises[i] ? "Exceeded threshold by " : "Below threshold by ") + number_text(step) + "\"";
    }
    // Closes the failReport object and then the document.
    expected += "}}";
    // A threshold of 0 leaves no allowance, so even the smallest step, 1/16, has to fail and all
    // rows appear.
    const auto full = model_performance_runtime_entry_full(model_type_of(c.kind), baseline, latest, 0.0f);
    ASSERT_TRUE(full.has_value()) << full.error().message;
    EXPECT_EQ(*full, expected);
    // Naming every key in table order must match the full check, which ties the partial entry's
    // name lookup to the same rows.
    const auto listed = model_performance_runtime_entry_partial(model_type_of(c.kind), baseline, latest, c.keys, 0.0f);
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    EXPECT_EQ(*listed, expected);
}

// Any one key missing from either report, or matched in another letter case, fails the check.
TEST_P(PerformanceRowsTest, any_missing_key_is_an_invalid_regression_report) {
    const auto& c = GetParam();
    MetricMap complete;
    // Every value is 1, so two complete reports would pass. The errors below can only come from
    // what the other report lacks.
    for (const auto& key : c.keys) complete.insert_or_assign(key, 1.0f);
    std::vector<MetricMap> lacking;
    // One report for each key, lacking just that key. A row whose key is not required would let
    // its report through and fail the test.
    for (const auto& dropped : c.keys) lacking.push_back(without(complete, dropped));
    std::string lower = c.keys.front();
    // Lowers the first letter by the ASCII distance between the cases, so "BalancedAccuracy"
    // becomes "balancedAccuracy". This needs the first key to start with a capital letter.
    lower[0] = static_cast<char>(lower[0] + ('a' - 'A'));
    // Swaps the first key for its lower-case form. The number of entries stays the same, so
    // neither counting entries nor matching without regard to case would be enough to pass.
    lacking.push_back(with(without(complete, c.keys.front()), lower, 1.0f));
    // The extreme case, a report with no keys at all.
    lacking.push_back(MetricMap{});
    for (const MetricMap& report : lacking) {
        // Each lacking report is tried in both positions against a complete one. The message has
        // to name the side that lacks the key, so mixing up the two reports would show here.
        const auto latest = model_performance_runtime_entry_full(model_type_of(c.kind), complete, report, 0.1f);
        ASSERT_FALSE(latest.has_value());
        EXPECT_EQ(latest.error().message, "Invalid latest report: Invalid regression report");
        const auto baseline = model_performance_runtime_entry_full(model_type_of(c.kind), report, complete, 0.1f);
        ASSERT_FALSE(baseline.has_value());
        EXPECT_EQ(baseline.error().message, "Invalid baseline report: Invalid regression report");
    }
}

// In table order, since the binary case uses it to build the expected document. The logistic case
// writes the same seven keys out again and puts LogLoss last.
const std::vector<std::string> kClassificationKeys{"BalancedAccuracy", "PrecisionPositive", "PrecisionNegative",
                                                   "RecallPositive",   "RecallNegative",    "Accuracy",
                                                   "F1Score"};

// All classification rows fail when they fall, and all regression rows when they rise, RSquared
// among them. LogLoss is the one row of the logistic type that goes against the rest. The
// parentheses in std::vector<bool>(7, false) matter: they make seven flags, while braces would
// make a list of two. The counts 7 and 8 must match the lengths of the key lists.
INSTANTIATE_TEST_SUITE_P(
    ModelTypes, PerformanceRowsTest,
    ::testing::Values(
        ModelTypeRows{Kind::binary, kClassificationKeys, std::vector<bool>(7, false)},
        ModelTypeRows{Kind::logistic,
                      {"BalancedAccuracy", "PrecisionPositive", "PrecisionNegative", "RecallPositive",
                       "RecallNegative", "Accuracy", "F1Score", "LogLoss"},
                      {false, false, false, false, false, false, false, true}},
        ModelTypeRows{Kind::linear,
                      {"RootMeanSquaredError", "MeanSquaredError", "MeanAbsoluteError", "RSquared", "MaxError",
                       "MeanSquaredLogError", "RootMeanSquaredLogError", "MeanAbsolutePercentageError"},
                      std::vector<bool>(8, true)}),
    [](const auto& info) { return std::string(model_type_of(info.param.kind)); });

}  // namespace
}  // namespace quorvane
