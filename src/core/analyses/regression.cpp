/*
 * Turns gathered regression sums into the eight metrics and their standard errors. Both routes
 * reduce the statistics and a spread to one set of quantities, to which each table row applies its
 * formula. The spread comes either from the statistics themselves, after a single gather, or from
 * a separate second pass, which is checked against the statistics before use. Standard errors
 * repeat the reduction with each sampling group left out and with each alone, which needs the
 * spread moved to those rows' own mean.
 */
#include "core/analyses/regression.hpp"

#include "core/analyses/family.hpp"
#include "core/analyses/sampling_errors.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace quorvane {

namespace {

using Q = RegressionQuantities;
using enum Comparison;
using enum DriftNumber;

// Every regression metric fails when it rises past (1 + t) × baseline, RSquared included.
constexpr MetricRow<Q> row(std::string_view key, float (*formula)(const Q&)) {
    // One key fills all three leading text fields. MaxError is written out in the table instead
    // because it also names how its sampling error is taken.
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
    {"MaxError", "MaxError", "MaxError", [](const Q& q) { return q.max_error; },
     {rises_above, rise, "Exceeded threshold by "}, "Invalid regression report", SamplingError::sampling_group_maxima},
    row("MeanSquaredLogError", [](const Q& q) { return (q.log_difference * q.log_difference) / q.inv; }),
    row("RootMeanSquaredLogError", [](const Q& q) { return std::sqrt(q.log_difference * q.log_difference) / q.inv; }),
    row("MeanAbsolutePercentageError", [](const Q& q) { return (q.inv * q.percentage_error) * 100.0f; }),
});

}  // namespace

std::span<const MetricRow<RegressionQuantities>> Regression::metrics() noexcept { return regression_metrics_table; }

namespace {

// Reached when own_spread is empty though there are rows, as after a merge: squares taken around
// each part's mean do not add up to squares around the common mean.
ErrorValue no_spread() {
    return make_usage_error(
        "merged regression statistics need the spread of y_true around their mean: gather it in a second "
        "pass over the same rows and pass it as spread");
}

std::optional<ErrorValue> spread_mismatch(const RegressionStatistics& statistics, const RegressionSpread& spread) {
    const float mean = statistics.truth_mean();
    // The means are compared bit by bit, so a NaN mean matches itself, which == would refuse; 0
    // and -0 count as different. The centre must therefore be exactly truth_mean() of these
    // statistics, not a value recomputed another way.
    if (spread.range.rows != statistics.range.rows || std::memcmp(&spread.mean, &mean, sizeof mean) != 0) {
        return make_usage_error("the spread was not gathered around these statistics' mean");
    }
    return std::nullopt;
}

// SST of some rows from their squares around another centre c: Σ (T − c)² − n (mean − c)².
float spread_around_own_mean(const RegressionStatistics& rows, const RegressionSpread& squares) {
    // For T = 1 and 3 with c = 1 the squares total 4, n is 2 and the shift is 2 - 1 = 1, so the
    // result is 4 - 2 × 1 = 2, the same as around the mean 2. Doubles keep the subtraction from
    // losing more than the final rounding to float must.
    const double n = static_cast<double>(rows.range.rows);
    const double shift = static_cast<double>(rows.range.total(rows.truth)) / n - static_cast<double>(squares.mean);
    return static_cast<float>(static_cast<double>(squares.range.total(squares.squares)) - n * shift * shift);
}

}  // namespace

Expected<MetricMap> Regression::finalise(const Statistics& statistics) {
    // Tested before own_spread, since a gather of no rows carries no spread and would otherwise be
    // reported as lacking a second pass.
    if (statistics.range.rows == 0) return make_error("Arrays are emtpy");
    if (!statistics.own_spread) return no_spread();
    return regression_metrics(statistics, *statistics.own_spread);
}

Expected<RegressionQuantities> Regression::quantities(const Statistics& statistics, float spread) {
    const RowRange& range = statistics.range;
    if (range.rows == 0) return make_error("Arrays are emtpy");
    // The row count becomes a float before the division, and the formulas share this one rounded
    // inverse: 4 rows give 0.25, so S = 8 gives a mean squared error of 2.
    return RegressionQuantities{range.total(statistics.squared_error), range.total(statistics.absolute_error),
                                spread,                               statistics.max_error,
                                range.total(statistics.log_difference), range.total(statistics.percentage_error),
                                1.0f / static_cast<float>(range.rows)};
}

Expected<MetricMap> regression_metrics(const RegressionStatistics& statistics, const RegressionSpread& spread) {
    // Must precede the mismatch check, whose truth_mean() divides by the row count.
    if (statistics.range.rows == 0) return make_error("Arrays are emtpy");
    if (auto mismatch = spread_mismatch(statistics, spread)) return std::move(*mismatch);
    auto q = Regression::quantities(statistics, spread.range.total(spread.squares));
    if (!q) return std::move(q).error();
    return metric_map_of(regression_metrics_table, *q);
}

// Left out, and alone, each sampling group's SST is taken around its own rows' mean from its squares
// around the whole's.
MetricMap regression_errors(const RegressionStatistics& statistics, const RegressionSpread& spread) {
    SamplingGroupQuantities<RegressionQuantities> parts;
    // Both records need a full set of groups because the loop indexes them with the same g;
    // otherwise parts stays empty.
    if (statistics.sampling_groups.size() == kSamplingGroups && spread.sampling_groups.size() == kSamplingGroups) {
        const auto without = leave_one_out(statistics.sampling_groups);
        const auto spread_without = leave_one_out(spread.sampling_groups);
        for (std::size_t g = 0; g < kSamplingGroups; ++g) {
            const RegressionStatistics& sampling_group = statistics.sampling_groups[g];
            // A group without rows adds to neither list, so the entries of without and alone stay
            // paired.
            if (sampling_group.range.rows == 0) continue;
            // If one group holds all the rows, the rest is empty and its spread meaningless, but
            // quantities refuses zero rows whatever spread it is given.
            parts.without.push_back(quantities_or_none(
                Regression::quantities(without[g], spread_around_own_mean(without[g], spread_without[g]))));
            const RegressionSpread& spread_alone = spread.sampling_groups[g];
            parts.alone.push_back(quantities_or_none(
                Regression::quantities(sampling_group, spread_around_own_mean(sampling_group, spread_alone))));
        }
    }
    // The whole needs no shift: its squares are used as regression_metrics uses them, so the
    // errors belong to the same values.
    const auto whole = Regression::quantities(statistics, spread.range.total(spread.squares));
    return sampling_errors(Regression::metrics(), quantities_or_none(whole), parts);
}

Expected<MetricMap> Regression::standard_errors(const Statistics& statistics) {
    if (statistics.range.rows == 0) return make_error("Arrays are emtpy");
    if (!statistics.own_spread) return no_spread();
    return regression_errors(statistics, *statistics.own_spread);
}

Expected<MetricMap> Regression::standard_errors(const Statistics& statistics, const RegressionSpread& spread) {
    if (statistics.range.rows == 0) return make_error("Arrays are emtpy");
    // regression_errors makes no such check itself, so a spread handed in separately has to be
    // matched here.
    if (auto mismatch = spread_mismatch(statistics, spread)) return std::move(*mismatch);
    return regression_errors(statistics, spread);
}

}  // namespace quorvane
