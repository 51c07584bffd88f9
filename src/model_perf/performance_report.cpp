#include "model_perf/performance_report.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "report.hpp"

namespace quorvane {

namespace {

// Which move of a metric is worse: a fall (scores) or a rise (errors and losses).
enum class Direction { below, above };

// One row of a report kind's field table: the metric-map key (also the failure-report key),
// the selector naming it, the field holding its value and the direction in which it fails.
// Row i holds selector i.
template <class Report, class Metric>
struct ReportField {
    std::string_view key;
    Metric selector;
    float Report::*value;
    Direction fails_when;
};

using BinaryField = ReportField<BinaryClassificationReport, BinaryClassificationMetric>;
using LogisticField = ReportField<LogisticRegressionReport, BinaryClassificationMetric>;
using LinearField = ReportField<LinearRegressionReport, LinearRegressionMetric>;

constexpr std::array<BinaryField, 7> binary_classification_fields{{
    {"BalancedAccuracy", BinaryClassificationMetric::BalancedAccuracy, &BinaryClassificationReport::balanced_accuracy, Direction::below},
    {"PrecisionPositive", BinaryClassificationMetric::PrecisionPositive, &BinaryClassificationReport::precision_positive, Direction::below},
    {"PrecisionNegative", BinaryClassificationMetric::PrecisionNegative, &BinaryClassificationReport::precision_negative, Direction::below},
    {"RecallPositive", BinaryClassificationMetric::RecallPositive, &BinaryClassificationReport::recall_positive, Direction::below},
    {"RecallNegative", BinaryClassificationMetric::RecallNegative, &BinaryClassificationReport::recall_negative, Direction::below},
    {"Accuracy", BinaryClassificationMetric::Accuracy, &BinaryClassificationReport::accuracy, Direction::below},
    {"F1Score", BinaryClassificationMetric::F1Score, &BinaryClassificationReport::f1_score, Direction::below},
}};

constexpr std::array<LogisticField, 8> logistic_regression_fields{{
    {"BalancedAccuracy", BinaryClassificationMetric::BalancedAccuracy, &LogisticRegressionReport::balanced_accuracy, Direction::below},
    {"PrecisionPositive", BinaryClassificationMetric::PrecisionPositive, &LogisticRegressionReport::precision_positive, Direction::below},
    {"PrecisionNegative", BinaryClassificationMetric::PrecisionNegative, &LogisticRegressionReport::precision_negative, Direction::below},
    {"RecallPositive", BinaryClassificationMetric::RecallPositive, &LogisticRegressionReport::recall_positive, Direction::below},
    {"RecallNegative", BinaryClassificationMetric::RecallNegative, &LogisticRegressionReport::recall_negative, Direction::below},
    {"Accuracy", BinaryClassificationMetric::Accuracy, &LogisticRegressionReport::accuracy, Direction::below},
    {"F1Score", BinaryClassificationMetric::F1Score, &LogisticRegressionReport::f1_score, Direction::below},
    {"LogLoss", BinaryClassificationMetric::LogLoss, &LogisticRegressionReport::log_loss, Direction::above},
}};

constexpr std::array<LinearField, 8> linear_regression_fields{{
    {"RootMeanSquaredError", LinearRegressionMetric::RootMeanSquaredError, &LinearRegressionReport::root_mean_squared_error, Direction::above},
    {"MeanSquaredError", LinearRegressionMetric::MeanSquaredError, &LinearRegressionReport::mean_squared_error, Direction::above},
    {"MeanAbsoluteError", LinearRegressionMetric::MeanAbsoluteError, &LinearRegressionReport::mean_absolute_error, Direction::above},
    {"RSquared", LinearRegressionMetric::RSquared, &LinearRegressionReport::r_squared, Direction::above},
    {"MaxError", LinearRegressionMetric::MaxError, &LinearRegressionReport::max_error, Direction::above},
    {"MeanSquaredLogError", LinearRegressionMetric::MeanSquaredLogError, &LinearRegressionReport::mean_squared_log_error, Direction::above},
    {"RootMeanSquaredLogError", LinearRegressionMetric::RootMeanSquaredLogError, &LinearRegressionReport::root_mean_squared_log_error, Direction::above},
    {"MeanAbsolutePercentageError", LinearRegressionMetric::MeanAbsolutePercentageError, &LinearRegressionReport::mean_absolute_percentage_error, Direction::above},
}};

// Selectors index the tables directly, so row i must hold selector i.
template <class Field, std::size_t N>
constexpr bool rows_in_selector_order(const std::array<Field, N>& fields) {
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(fields[i].selector) != i) return false;
    }
    return true;
}
static_assert(rows_in_selector_order(binary_classification_fields));
static_assert(rows_in_selector_order(logistic_regression_fields));
static_assert(rows_in_selector_order(linear_regression_fields));
// The logistic and linear tables cover every selector of their kind; only the binary one has a gap.
static_assert(static_cast<std::size_t>(BinaryClassificationMetric::LogLoss) + 1 == logistic_regression_fields.size());
static_assert(static_cast<std::size_t>(LinearRegressionMetric::MeanAbsolutePercentageError) + 1 ==
              linear_regression_fields.size());

template <class Report, class Metric, std::size_t N>
Expected<Report> build_report(const MetricMap& metrics, const std::array<ReportField<Report, Metric>, N>& fields) {
    Report report;
    for (const auto& field : fields) {
        const std::optional<float> value = metrics.find(std::string(field.key));
        if (!value) return make_error("Invalid regression report");
        report.*field.value = *value;
    }
    return report;
}

// Walks the selection in order and records every metric that moved too far. Returns the first
// selector with no row in `fields`, where the walk stops, or nullopt.
//
// Each row's direction decides the rule. The factor is formed once per side of zero. For a
// baseline >= 0 (and NaN) it is 1 - t for `below` and 1 + t for `above`. A negative baseline
// takes the other one: k * B must lie on the allowed side of B, or a negative metric would fail
// against an identical baseline.
template <class Report, class Metric, std::size_t N>
std::optional<Metric> compare_fields(const Report& latest, const Report& baseline,
                                     std::span<const Metric> selection,
                                     const std::array<ReportField<Report, Metric>, N>& fields,
                                     float threshold, FailureReport& failures) {
    const float raised = 1.0f + threshold;
    const float lowered = 1.0f - threshold;
    for (const Metric selector : selection) {
        const auto row = static_cast<std::size_t>(selector);
        if (row >= N) return selector;
        const auto& field = fields[row];
        const float l = latest.*field.value;
        const float b = baseline.*field.value;
        // Strict comparisons: false with a NaN on either side, so a NaN never fails.
        if (field.fails_when == Direction::below) {
            const float k = b < 0.0f ? raised : lowered;
            if (l < k * b) update_failure_report_below(failures, field.key, b - l);
        } else {
            const float k = b < 0.0f ? lowered : raised;
            if (l > k * b) update_failure_report_above(failures, field.key, l - b);
        }
    }
    return std::nullopt;
}

template <class Metric, class Field, std::size_t N>
Expected<std::vector<Metric>> map_names(std::span<const std::string> names, const std::array<Field, N>& fields) {
    std::vector<Metric> selection;
    selection.reserve(names.size());
    for (const std::string& name : names) {
        const Field* match = nullptr;
        for (const Field& field : fields) {
            if (field.key == name) {
                match = &field;
                break;
            }
        }
        if (match == nullptr) return make_error("Invalid metric name");
        selection.push_back(match->selector);
    }
    return selection;
}

template <class Metric, class Field, std::size_t N>
std::vector<Metric> selectors_of(const std::array<Field, N>& fields) {
    std::vector<Metric> selection;
    selection.reserve(N);
    for (const Field& field : fields) selection.push_back(field.selector);
    return selection;
}

}  // namespace

Expected<BinaryClassificationReport> BinaryClassificationReport::from_metric_map(const MetricMap& metrics) {
    return build_report(metrics, binary_classification_fields);
}

Expected<LogisticRegressionReport> LogisticRegressionReport::from_metric_map(const MetricMap& metrics) {
    return build_report(metrics, logistic_regression_fields);
}

Expected<LinearRegressionReport> LinearRegressionReport::from_metric_map(const MetricMap& metrics) {
    return build_report(metrics, linear_regression_fields);
}

Expected<FailureReport> BinaryClassificationReport::compare_to_baseline(
    std::span<const BinaryClassificationMetric> selection, const BinaryClassificationReport& baseline,
    float threshold) const {
    FailureReport failures;
    // The only selector without a row is LogLoss; what failed before it is discarded.
    if (compare_fields(*this, baseline, selection, binary_classification_fields, threshold, failures)) {
        return make_error("LogLoss is not valid for Binary Classification");
    }
    return failures;
}

FailureReport LogisticRegressionReport::compare_to_baseline(std::span<const BinaryClassificationMetric> selection,
                                                            const LogisticRegressionReport& baseline,
                                                            float threshold) const {
    FailureReport failures;
    // Every selector has a row (asserted above), so the walk always completes.
    (void)compare_fields(*this, baseline, selection, logistic_regression_fields, threshold, failures);
    return failures;
}

FailureReport LinearRegressionReport::compare_to_baseline(std::span<const LinearRegressionMetric> selection,
                                                          const LinearRegressionReport& baseline,
                                                          float threshold) const {
    FailureReport failures;
    (void)compare_fields(*this, baseline, selection, linear_regression_fields, threshold, failures);
    return failures;
}

void update_failure_report_below(FailureReport& report, std::string_view metric, float value) {
    report.set(std::string(metric), "Below threshold by " + number_text(value));
}

void update_failure_report_above(FailureReport& report, std::string_view metric, float value) {
    report.set(std::string(metric), "Exceeded threshold by " + number_text(value));
}

Expected<std::vector<BinaryClassificationMetric>> map_string_to_bin_metric(std::span<const std::string> names) {
    // The logistic table holds every classification name, LogLoss included.
    return map_names<BinaryClassificationMetric>(names, logistic_regression_fields);
}

Expected<std::vector<LinearRegressionMetric>> map_string_to_linear_metric(std::span<const std::string> names) {
    return map_names<LinearRegressionMetric>(names, linear_regression_fields);
}

std::vector<BinaryClassificationMetric> full_binary_classification_selection() {
    return selectors_of<BinaryClassificationMetric>(binary_classification_fields);
}

std::vector<BinaryClassificationMetric> full_logistic_regression_selection() {
    return selectors_of<BinaryClassificationMetric>(logistic_regression_fields);
}

std::vector<LinearRegressionMetric> full_linear_regression_selection() {
    return selectors_of<LinearRegressionMetric>(linear_regression_fields);
}

}  // namespace quorvane
