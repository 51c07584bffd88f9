/*
 * Checks the two entry points that compare a latest metric report with a baseline and return a
 * JSON document or an error. Most reports come from the real metric functions, and small helpers
 * then change or drop single entries. Each case holds the inputs and the expected text; run picks
 * the full or the partial entry, and one test body judges the result. The first suite lists
 * documents, passing and failing; the second lists refusals and fixes which error wins when
 * several apply.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "checks.hpp"
#include "model_perf/classification_kernels.hpp"
#include "model_perf/regression_kernels.hpp"

namespace quorvane {
namespace {

const std::string kPassed = R"({"passed":true})";

// Reports as the metric functions return them.
MetricMap classification_report() {
    // One true positive, one false negative and two true negatives, so Accuracy is 3/4. The report
    // has no LogLoss, which is why the full logistic entry refuses it as a baseline.
    const std::vector<float> y_pred{1.0f, 0.0f, 0.0f, 0.0f};
    const std::vector<float> y_true{1.0f, 1.0f, 0.0f, 0.0f};
    return *model_perf_classification(y_pred, y_true);
}

MetricMap logistic_report() {
    // At threshold 0.5 the scores become 1, 0, 1, 0 against 1, 0, 0, 1: one of each confusion
    // outcome, so Accuracy is 0.5.
    const std::vector<float> y_pred{0.9f, 0.2f, 0.6f, 0.4f};
    const std::vector<float> y_true{1.0f, 0.0f, 0.0f, 1.0f};
    return *model_perf_logistic_regression(y_pred, y_true, 0.5f);
}

// Its MeanAbsolutePercentageError is negative (about -17.26).
MetricMap regression_report() {
    const std::vector<float> y_pred{2.5f, 0.0f, 2.0f, 8.0f};
    // The label -0.5 makes the percentage negative: its row gives 0.5 / -0.5 = -1, which outweighs
    // 1/6, 0 and 1/7 from the others. The mean is about -0.1726, or -17.26 percent.
    const std::vector<float> y_true{3.0f, -0.5f, 2.0f, 7.0f};
    return *model_perf_regression(y_pred, y_true);
}

// Works on its own copy, so the caller's report is unchanged and calls can be nested to set two
// entries. A key not in the report is added, which the case with an unrelated key needs.
MetricMap with(MetricMap map, const std::string& key, float value) {
    map.insert_or_assign(key, value);
    return map;
}

MetricMap without(const MetricMap& map, const std::string& key) {
    MetricMap copy;
    for (const auto& [name, value] : map) {
        if (name != key) copy.insert_or_assign(name, value);
    }
    return copy;
}

struct EntryCase {
    std::string name;
    std::string model_type;
    // An empty list is not the same as nullopt: it goes to the partial entry, which then compares
    // nothing and passes even with Accuracy at 0, as long as both reports are valid.
    std::optional<std::vector<std::string>> metrics;  // nullopt: the full entry
    MetricMap baseline;
    MetricMap latest;
    // A fraction of the baseline value, not an absolute gap: with 0.1 a baseline of 0.9 allows a
    // fall to 0.81, and 0.8 fails although it is slightly less than 0.1 below in float32.
    float threshold;
    bool ok;           // whether a document comes back
    std::string text;  // the document, or the error message
};

// GoogleTest finds this overload by the argument's type and prints the case's name in failures
// instead of the struct's raw bytes.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

Expected<std::string> run(const EntryCase& c) {
    if (c.metrics) {
        return model_performance_runtime_entry_partial(c.model_type, c.baseline, c.latest, *c.metrics, c.threshold);
    }
    return model_performance_runtime_entry_full(c.model_type, c.baseline, c.latest, c.threshold);
}

class PerformanceEntryTest : public ::testing::TestWithParam<EntryCase> {};

// Each ASSERT comes before the value or error is read, since only one of them exists. Its streamed
// message is evaluated only on failure, when the other one is present.
TEST_P(PerformanceEntryTest, returns_document_or_first_error) {
    const auto& c = GetParam();
    const auto result = run(c);
    if (c.ok) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, c.text);
    } else {
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error().message, c.text);
        // Bad model types and metric names are expected in the same error class as invalid
        // reports.
        EXPECT_EQ(result.error().error_class, ErrorClass::operation);
    }
}

using Names = std::vector<std::string>;
constexpr float kTenth = 0.1f;

// The amount reported is the gap between latest and baseline, not the excess over the limit:
// MaxError going from 2 to 4 at threshold 0.5 is over its limit of 3, yet is reported as 2. The
// direction depends on the metric: Accuracy fails when it falls, LogLoss and MaxError when they
// rise. Amounts are float32 differences, hence 0.099999964 for 0.9 - 0.8, so a change of precision
// in the comparison changes the expected text.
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
        EntryCase{"logistic_full_passes_a_falling_log_loss", "LogisticRegression", std::nullopt,
                  with(logistic_report(), "LogLoss", 0.7f), with(logistic_report(), "LogLoss", 0.3f), kTenth, true,
                  kPassed},
        EntryCase{"binary_full_ignores_log_loss", "BinaryClassification", std::nullopt,
                  with(logistic_report(), "LogLoss", 0.7f), with(logistic_report(), "LogLoss", 0.3f), kTenth, true,
                  kPassed},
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

// Together the cases fix the order of the checks: model type, metric names, baseline report,
// latest report, then LogLoss for a binary classifier. Empty reports with a wrong name therefore
// give the name error, and a latest report without F1Score beats the LogLoss error. Reports are
// validated beyond the selection, so a missing F1Score is refused when only Accuracy is named. The
// LogLoss error also replaces a failed comparison: Accuracy falls from 0.75 to 0 in that case, yet
// no document comes back.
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
                  false, "Invalid baseline report: Invalid regression report"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane
