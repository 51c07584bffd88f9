// The standard error of every metric a family finalises, from its sampling groups: a delete-a-group
// jackknife. Each of the G sampling groups (sampling_groups.hpp) is left out in turn and the metric's
// formula taken over the rest; the variance is (G − 1)/G × Σ (θ₋g − mean θ₋)². It reuses each table
// row's own formula, so it covers every metric, ratios and entropies included, costs one gather
// (every row goes to one sampling group), and depends only on the rows' positions, not on the
// chunking. An extreme (MaxError) is not smooth enough for a jackknife: its error is the spread of
// the sampling groups' own maxima, which the maximum of all rows shares when maxima follow the
// extreme-value law.
//
// An error is NaN when the metric is not finite, when statistics have no sampling groups (gathered by
// a one-call analysis, or read from a record of version 1), when fewer than two sampling groups hold
// rows, or when leaving a sampling group out (or taking one alone) gives a quantity the formula
// cannot use: an empty facet, no rows, a value that is not finite.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/analyses/metric_row.hpp"
#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/statistics/fields.hpp"
#include "core/statistics/sampling_groups.hpp"

namespace quorvane {

// [g] = every sampling group but g merged, in row order: prefix and suffix merges, 3G merges in all.
template <class Statistics>
std::vector<Statistics> leave_one_out(const SamplingGroups<Statistics>& sampling_groups) {
    const std::size_t count = sampling_groups.size();
    std::vector<Statistics> before(count + 1), after(count + 1);
    before[0].range = after[count].range = {0, false, true};
    for (std::size_t g = 0; g < count; ++g) before[g + 1] = merge(before[g], sampling_groups[g]).value();
    for (std::size_t g = count; g-- > 0;) after[g] = merge(sampling_groups[g], after[g + 1]).value();
    std::vector<Statistics> without(count);
    for (std::size_t g = 0; g < count; ++g) without[g] = merge(before[g], after[g + 1]).value();
    return without;
}

// The quantities of each sampling group that holds rows: with it left out, and alone.
template <class Quantities>
struct SamplingGroupQuantities {
    std::vector<std::optional<Quantities>> without;
    std::vector<std::optional<Quantities>> alone;
};

template <class Quantities>
std::optional<Quantities> quantities_or_none(Expected<Quantities> quantities) {
    if (!quantities) return std::nullopt;
    return std::move(*quantities);
}

namespace sampling_detail {

inline constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();

// Σ (v − mean)² over values that are all finite, in double; nullopt when one is not.
inline std::optional<double> squared_deviations(const std::vector<double>& values) {
    double mean = 0.0;
    for (const double value : values) {
        if (!std::isfinite(value)) return std::nullopt;
        mean += value;
    }
    mean /= static_cast<double>(values.size());
    double sum = 0.0;
    for (const double value : values) sum += (value - mean) * (value - mean);
    return sum;
}

template <class Row, class Quantities>
float row_error(const Row& row, const std::vector<std::optional<Quantities>>& parts) {
    std::vector<double> values;
    values.reserve(parts.size());
    for (const auto& quantities : parts) {
        if (!quantities) return kUnknown;
        values.push_back(row.formula(*quantities));
    }
    const auto deviations = squared_deviations(values);
    if (!deviations) return kUnknown;
    const double count = static_cast<double>(values.size());
    const double variance = row.error == SamplingError::jackknife ? (count - 1.0) / count * *deviations
                                                                  : *deviations / (count - 1.0);
    return static_cast<float>(std::sqrt(variance));
}

}  // namespace sampling_detail

// Every row's standard error, keyed like the finalised metrics and in table order.
template <class Row, class Quantities>
MetricMap sampling_errors(std::span<const Row> table, const std::optional<Quantities>& whole,
                          const SamplingGroupQuantities<Quantities>& parts) {
    MetricMap errors;
    errors.reserve(table.size());
    for (const Row& row : table) {
        float error = sampling_detail::kUnknown;
        if (whole && std::isfinite(row.formula(*whole)) && parts.without.size() >= 2) {
            error = sampling_detail::row_error(row, row.error == SamplingError::jackknife ? parts.without : parts.alone);
        }
        errors.insert_or_assign(std::string(row.key), error);
    }
    return errors;
}

// The errors of a family whose quantities come from its statistics alone (the bias families,
// classification, logistic regression).
template <class Family>
MetricMap standard_errors(const typename Family::Statistics& statistics) {
    using Quantities = typename decltype(Family::quantities(statistics))::value_type;
    SamplingGroupQuantities<Quantities> parts;
    if (statistics.sampling_groups.size() == kSamplingGroups) {
        const auto without = leave_one_out(statistics.sampling_groups);
        for (std::size_t g = 0; g < without.size(); ++g) {
            if (statistics.sampling_groups[g].range.rows == 0) continue;
            parts.without.push_back(quantities_or_none(Family::quantities(without[g])));
            parts.alone.push_back(quantities_or_none(Family::quantities(statistics.sampling_groups[g])));
        }
    }
    return sampling_errors(Family::metrics(), quantities_or_none(Family::quantities(statistics)), parts);
}

}  // namespace quorvane
