// Binary classification: the seven metrics of model_performance_classification and, with LogLoss,
// the eight of model_performance_logisitic_regression, one table row each, finalised from
// ClassificationStatistics, and the selector the classification drift checks name them by.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/metrics/metric_row.hpp"
#include "core/statistics/performance_statistics.hpp"

namespace quorvane {

// Value i names row i of classification_metrics_table; LogLoss exists only in logistic reports.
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

struct ClassificationQuantities {
    float true_positives, true_negatives, equal;
    float truth;      // T
    float predicted;  // P
    float rows;       // n
    float log_loss_sum;
};

inline constexpr std::size_t binary_classification_metric_count = 7;
inline constexpr std::size_t logistic_regression_metric_count = 8;
extern const std::array<MetricRow<ClassificationQuantities>, logistic_regression_metric_count>
    classification_metrics_table;

// The first seven rows, or all eight with LogLoss. No rows fails with "Arrays have no data".
Expected<MetricMap> classification_metrics(const ClassificationStatistics& statistics, bool with_log_loss);

}  // namespace quorvane
