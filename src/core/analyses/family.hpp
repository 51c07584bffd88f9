// What every analysis family provides, and the generic code over it: records, record fields and
// the one-call analysis as finalise(gather(all rows)). A family is a struct with
//
//   using Statistics;                         its state: RowRange range, static fields(...), kMismatch
//   static constexpr RecordKind kind;         the record's kind byte
//   static constexpr std::string_view name;   "data bias statistics", as errors name the record
//   static constexpr std::string_view table;  its key in the metric tables document
//   static bool consistent(const Statistics&) whether a read record's counts add up
//   static std::span<const MetricRow<Q>> metrics();  its metric table
//   static Expected<MetricMap> finalise(const Statistics&);
//   static constexpr std::string_view carried_only;  optional: a field its record carries but it never reads
//   using SecondPass;                         optional: the family of a second pass's record that
//                                             merged statistics finalise with (Regression's spread)
//
// and a gather taking the values the boundary read (label columns, number sources). Every family
// is listed once in families.hpp; family_records.hpp reads a record of any of them by its kind.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analyses/family_records.hpp"  // the same record functions for a record of any kind
#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/statistics/fields.hpp"
#include "core/statistics/record_codec.hpp"
#include "core/statistics/records.hpp"

namespace quorvane {

template <class Family>
std::string to_record(const typename Family::Statistics& statistics) {
    RecordWriter writer(Family::kind, statistics.range);
    write_fields(writer, statistics);
    return writer.finish();
}

template <class Family>
Expected<typename Family::Statistics> from_record(std::string_view record) {
    RecordReader reader(record);
    typename Family::Statistics statistics;
    if (!reader.header(Family::kind, statistics.range) || !read_fields(reader, statistics) || !reader.done() ||
        !Family::consistent(statistics) ||
        !std::all_of(statistics.sampling_groups.begin(), statistics.sampling_groups.end(), Family::consistent)) {
        return reader.refusal(Family::name);
    }
    return statistics;
}

template <class Family>
Expected<RecordFields> fields_of_record(std::string_view record) {
    auto statistics = from_record<Family>(record);
    if (!statistics) return std::move(statistics).error();
    RecordFields fields;
    fields.push_back({"rows", statistics->range.rows});
    list_fields(fields, *statistics);
    if constexpr (requires { Family::carried_only; }) {
        std::erase_if(fields, [](const RecordField& field) { return field.name == Family::carried_only; });
    }
    return fields;
}

template <class Family>
Expected<std::string> merge_records(std::string_view left, std::string_view right) {
    auto a = from_record<Family>(left);
    if (!a) return std::move(a).error();
    auto b = from_record<Family>(right);
    if (!b) return std::move(b).error();
    auto merged = merge(std::move(*a), *b);
    if (!merged) return std::move(merged).error();
    return to_record<Family>(*merged);
}

template <class Family>
Expected<MetricMap> finalise_record(std::string_view record) {
    auto statistics = from_record<Family>(record);
    if (!statistics) return std::move(statistics).error();
    return Family::finalise(*statistics);
}

// The metric map of a finalised family: each table row's formula over the quantities, in order.
template <class Rows, class Quantities>
MetricMap metric_map_of(const Rows& rows, const Quantities& q) {
    MetricMap metrics;
    metrics.reserve(rows.size());
    for (const auto& row : rows) metrics.insert_or_assign(std::string(row.key), row.formula(q));
    return metrics;
}

}  // namespace quorvane
