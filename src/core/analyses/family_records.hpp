// Statistics records by kind: a record's kind, rows and named fields, its merge with another and
// its standard errors, each dispatched by the kind byte to the family of the list (families.hpp)
// that owns the layout. The package's record functions (src/binding/) call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/statistics/record_codec.hpp"
#include "core/statistics/record_fields.hpp"

namespace quorvane {

// The name users see for a kind, e.g. "regression statistics".
std::string_view record_kind_name(RecordKind kind);

// The kind of a record, from its header once its checksum matches (the fields are read by the
// functions below), or an error when the bytes are not a record of this version or are damaged.
Expected<RecordKind> record_kind(std::string_view record);

// Whether a record that reads carried a checksum (version 3 on), or false for a record of an
// earlier version, which has none; an error when the bytes are not a record or are damaged.
Expected<bool> record_verified(std::string_view record);

// The rows a record that reads was gathered over.
Expected<std::uint64_t> record_rows(std::string_view record);

// The named fields of any record, read and checked as finalise reads it: "rows", then the fields
// of its family's field list.
Expected<RecordFields> record_fields(std::string_view record);

// Two records of one kind merged into one (left holds the earlier rows).
Expected<std::string> merge_records(std::string_view left, std::string_view right);

// The standard error of every metric finalising the record gives (sampling_errors.hpp); statistics
// of a family with a second pass that were merged need its record as spread, as finalise does.
Expected<MetricMap> standard_errors(std::string_view record, std::optional<std::string_view> spread);

}  // namespace quorvane
