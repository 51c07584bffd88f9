// MetricRow: one metric of a family's table: its report key, the names a partial check and a
// failure report use, its formula over the family's finalised quantities, its drift rule, the
// message for a report that lacks it, and how its standard error is taken. The analyses write and
// the drift checks read by these rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/drift/drift_rule.hpp"

namespace quorvane {

// How a metric's standard error is taken from the sampling groups (sampling_errors.hpp).
enum class SamplingError : std::uint8_t {
    jackknife,              // the spread of the metric over the data leaving one sampling group out
    sampling_group_maxima,  // an extreme: the spread of the sampling groups' own values (a maximum of maxima)
};

template <class Quantities>
struct MetricRow {
    std::string_view key;              // written by the analysis, read from both reports of a check
    std::string_view list_name;        // selects the metric in a partial check's list
    std::string_view failure_key;      // names it in a failure report
    float (*formula)(const Quantities&);
    DriftRule rule;
    std::string_view missing_message;  // a report without the key cannot be read
    SamplingError error = SamplingError::jackknife;
};

// `rows` followed by `last`: a table that extends another, sized from both.
template <class Row, std::size_t N>
constexpr std::array<Row, N + 1> with_row(const std::array<Row, N>& rows, const Row& last) {
    std::array<Row, N + 1> table{};
    for (std::size_t i = 0; i < N; ++i) table[i] = rows[i];
    table[N] = last;
    return table;
}

}  // namespace quorvane
