// Typed performance reports built from metric maps, the selectors naming their fields, and the
// comparison of a latest report with a baseline into a failure report. Used by the performance
// drift checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error_value.hpp"
#include "metric_map.hpp"
#include "models/failure_report.hpp"

namespace quorvane {

// Value i names field i of both classification report kinds; LogLoss exists only in the
// logistic one.
enum class BinaryClassificationMetric : std::uint8_t {
    BalancedAccuracy,
    PrecisionPositive,
    PrecisionNegative,
    RecallPositive,
    RecallNegative,
    Accuracy,
    F1Score,
    LogLoss,
};

// Value i names field i of LinearRegressionReport.
enum class LinearRegressionMetric : std::uint8_t {
    RootMeanSquaredError,
    MeanSquaredError,
    MeanAbsoluteError,
    RSquared,
    MaxError,
    MeanSquaredLogError,
    RootMeanSquaredLogError,
    MeanAbsolutePercentageError,
};

// The seven values shared by the classification report kinds, in selector order.
struct ClassificationFields {
    float balanced_accuracy = 0.0f;
    float precision_positive = 0.0f;
    float precision_negative = 0.0f;
    float recall_positive = 0.0f;
    float recall_negative = 0.0f;
    float accuracy = 0.0f;
    float f1_score = 0.0f;
};

// Each kind is built from a metric map by its field table; a missing key fails with
// "Invalid regression report", the one text of all three kinds. Extra keys are ignored.
// compare_to_baseline is called on the latest report; a NaN never makes a metric fail.

// Latest values below k * baseline fail, k = 1 - threshold (1 + threshold for a negative
// baseline, so the allowance stays below it). LogLoss cannot be selected: the walk stops with
// "LogLoss is not valid for Binary Classification" when it reaches it.
struct BinaryClassificationReport : ClassificationFields {
    static Expected<BinaryClassificationReport> from_metric_map(const MetricMap& metrics);

    Expected<FailureReport> compare_to_baseline(std::span<const BinaryClassificationMetric> selection,
                                                const BinaryClassificationReport& baseline,
                                                float threshold) const;
};

// The seven classification values, compared as in BinaryClassificationReport, plus LogLoss,
// which is smaller-is-better and compared as a regression value: latest above k * baseline
// fails, k = 1 + threshold (1 - threshold for a negative baseline).
struct LogisticRegressionReport : ClassificationFields {
    float log_loss = 0.0f;

    static Expected<LogisticRegressionReport> from_metric_map(const MetricMap& metrics);

    FailureReport compare_to_baseline(std::span<const BinaryClassificationMetric> selection,
                                      const LogisticRegressionReport& baseline, float threshold) const;
};

// Latest values above k * baseline fail, k = 1 + threshold (1 - threshold for a negative
// baseline, so the allowance stays above it), for every field including RSquared.
struct LinearRegressionReport {
    float root_mean_squared_error = 0.0f;
    float mean_squared_error = 0.0f;
    float mean_absolute_error = 0.0f;
    float r_squared = 0.0f;
    float max_error = 0.0f;
    float mean_squared_log_error = 0.0f;
    float root_mean_squared_log_error = 0.0f;
    float mean_absolute_percentage_error = 0.0f;

    static Expected<LinearRegressionReport> from_metric_map(const MetricMap& metrics);

    FailureReport compare_to_baseline(std::span<const LinearRegressionMetric> selection,
                                      const LinearRegressionReport& baseline, float threshold) const;
};

// metric -> "Below threshold by " / "Exceeded threshold by " + number text of value,
// replacing an earlier message for the same metric.
void update_failure_report_below(FailureReport& report, std::string_view metric, float value);
void update_failure_report_above(FailureReport& report, std::string_view metric, float value);

// Exact, case-sensitive names, in order; the first unknown name fails the whole mapping with
// "Invalid metric name". The binary mapping accepts LogLoss (it also serves logistic checks).
Expected<std::vector<BinaryClassificationMetric>> map_string_to_bin_metric(
    std::span<const std::string> names);
Expected<std::vector<LinearRegressionMetric>> map_string_to_linear_metric(
    std::span<const std::string> names);

// The selections of a full check: every field of the report kind, in field order
// (so LogLoss only for logistic reports).
std::vector<BinaryClassificationMetric> full_binary_classification_selection();
std::vector<BinaryClassificationMetric> full_logistic_regression_selection();
std::vector<LinearRegressionMetric> full_linear_regression_selection();

}  // namespace quorvane
