#include "core/metrics/regression.hpp"

#include <cmath>
#include <cstring>
#include <string>

namespace quorvane {

namespace {

using Q = RegressionQuantities;
using enum Comparison;
using enum DriftNumber;

// Every regression metric fails when it rises past (1 + t) × baseline, RSquared included.
constexpr MetricRow<Q> row(std::string_view key, float (*formula)(const Q&)) {
    return {key, key, key, formula, {rises_above, rise, "Exceeded threshold by "}, "Invalid regression report"};
}

}  // namespace

// The unusual forms are the stored reports' definitions: RSquared is the ratio S / SST itself,
// MaxError the largest signed T − P (never below 0), the log errors divide by inv (about n × L²
// and n × |L|), MAPE keeps the sign of T. Products are formed in the order written.
const std::array<MetricRow<RegressionQuantities>, regression_metric_count> regression_metrics_table{{
    row("RootMeanSquaredError", [](const Q& q) { return std::sqrt(q.squared_error * q.inv); }),
    row("MeanSquaredError", [](const Q& q) { return q.squared_error * q.inv; }),
    row("MeanAbsoluteError", [](const Q& q) { return q.absolute_error * q.inv; }),
    row("RSquared", [](const Q& q) { return q.squared_error / q.spread; }),
    row("MaxError", [](const Q& q) { return q.max_error; }),
    row("MeanSquaredLogError", [](const Q& q) { return (q.log_difference * q.log_difference) / q.inv; }),
    row("RootMeanSquaredLogError", [](const Q& q) { return std::sqrt(q.log_difference * q.log_difference) / q.inv; }),
    row("MeanAbsolutePercentageError", [](const Q& q) { return (q.inv * q.percentage_error) * 100.0f; }),
}};

Expected<MetricMap> regression_metrics(const RegressionStatistics& statistics, const RegressionSpread& spread) {
    const RowRange& range = statistics.range;
    if (range.rows == 0) return make_error("Arrays are emtpy");
    const float mean = statistics.truth_mean();
    if (spread.range.rows != range.rows || std::memcmp(&spread.mean, &mean, sizeof mean) != 0) {
        return make_usage_error("the spread was not gathered around these statistics' mean");
    }
    const RegressionQuantities q{range.total(statistics.squared_error), range.total(statistics.absolute_error),
                                 spread.range.total(spread.squares),    statistics.max_error,
                                 range.total(statistics.log_difference), range.total(statistics.percentage_error),
                                 1.0f / static_cast<float>(range.rows)};
    MetricMap metrics;
    metrics.reserve(regression_metric_count);
    for (const auto& metric : regression_metrics_table) {
        metrics.insert_or_assign(std::string(metric.key), metric.formula(q));
    }
    return metrics;
}

}  // namespace quorvane
