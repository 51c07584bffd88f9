// Regression: the eight metrics of model_performance_regression, one table row each, finalised
// from RegressionStatistics and the spread around their mean, and the selector the regression
// drift checks name them by.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/metrics/metric_row.hpp"
#include "core/statistics/performance_statistics.hpp"

namespace quorvane {

// Value i names row i of regression_metrics_table.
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

// The totals as 32-bit floats and inv = 1 / n.
struct RegressionQuantities {
    float squared_error;     // S
    float absolute_error;    // A
    float spread;            // SST
    float max_error;         // M
    float log_difference;    // L
    float percentage_error;  // Q
    float inv;
};

inline constexpr std::size_t regression_metric_count = 8;
extern const std::array<MetricRow<RegressionQuantities>, regression_metric_count> regression_metrics_table;

// No rows fails with "Arrays are emtpy"; a spread around another mean, or over other rows, fails too.
Expected<MetricMap> regression_metrics(const RegressionStatistics& statistics, const RegressionSpread& spread);

}  // namespace quorvane
