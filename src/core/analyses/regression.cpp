#include "core/analyses/regression.hpp"

#include "core/analyses/family.hpp"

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

// The unusual forms are the stored reports' definitions: RSquared is the ratio S / SST itself,
// MaxError the largest signed T − P (never below 0), the log errors divide by inv (about n × L²
// and n × |L|), MAPE keeps the sign of T. Products are formed in the order written.
const auto regression_metrics_table = std::to_array<MetricRow<RegressionQuantities>>({
    row("RootMeanSquaredError", [](const Q& q) { return std::sqrt(q.squared_error * q.inv); }),
    row("MeanSquaredError", [](const Q& q) { return q.squared_error * q.inv; }),
    row("MeanAbsoluteError", [](const Q& q) { return q.absolute_error * q.inv; }),
    row("RSquared", [](const Q& q) { return q.squared_error / q.spread; }),
    row("MaxError", [](const Q& q) { return q.max_error; }),
    row("MeanSquaredLogError", [](const Q& q) { return (q.log_difference * q.log_difference) / q.inv; }),
    row("RootMeanSquaredLogError", [](const Q& q) { return std::sqrt(q.log_difference * q.log_difference) / q.inv; }),
    row("MeanAbsolutePercentageError", [](const Q& q) { return (q.inv * q.percentage_error) * 100.0f; }),
});

}  // namespace

std::span<const MetricRow<RegressionQuantities>> Regression::metrics() noexcept { return regression_metrics_table; }

Expected<MetricMap> Regression::finalise(const Statistics& statistics) {
    if (statistics.range.rows == 0) return make_error("Arrays are emtpy");
    if (!statistics.own_spread) {
        return make_usage_error(
            "merged regression statistics need the spread of y_true around their mean: gather it in a second "
            "pass over the same rows and pass it as spread");
    }
    return regression_metrics(statistics, *statistics.own_spread);
}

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
    return metric_map_of(regression_metrics_table, q);
}

}  // namespace quorvane
