// Records below the analyses: the record of a column profile, and the errors every record reader
// gives. The records of the analysis families, read by their kind byte, are in
// core/analyses/family_records.hpp. A record is little-endian and the same on every platform; its
// layout is in docs/statistics.md.
#pragma once

#include <string>
#include <string_view>

#include "core/columns/label_mode.hpp"
#include "core/error_value.hpp"

namespace quorvane {

inline constexpr std::string_view kColumnProfileName = "a column profile";

inline ErrorValue not_a_statistics_record() { return make_usage_error("not a statistics record of this version"); }

// `name` as users see it, e.g. "regression statistics".
inline ErrorValue not_a_record(std::string_view name) {
    return make_usage_error("not a record of " + std::string(name) + " of this version");
}

std::string to_record(const ColumnProfile& profile);
Expected<ColumnProfile> column_profile_from_record(std::string_view record);

// The labelling mode a whole column's merged profile decides for a piece of it read as `kind`.
Expected<LabelMode> profile_mode(std::string_view profile_record, ElementKind kind);

}  // namespace quorvane
