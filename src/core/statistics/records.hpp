// Records below the analyses: the record of a column profile, and the errors every record reader
// gives. The records of the analysis families, read by their kind byte, are in
// core/analyses/family_records.hpp. A record is little-endian and the same on every platform; its
// layout is in docs/statistics.md.
#pragma once

#include <cstdint>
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

// A record whose checksum does not match its bytes; `name` as for not_a_record, empty when the
// kind is not known (the kind byte may be the damaged one).
inline ErrorValue damaged_record(std::string_view name) {
    return make_usage_error((name.empty() ? std::string("not a statistics record") : "not a record of " + std::string(name)) +
                            " of this version: the record is damaged (its checksum does not match its bytes)");
}

// The checksum a record ends with from version 3: CRC-32 (zlib's) of every byte before it.
std::uint32_t record_checksum(std::string_view bytes) noexcept;

std::string to_record(const ColumnProfile& profile);
Expected<ColumnProfile> column_profile_from_record(std::string_view record);

// The labelling mode a whole column's merged profile decides for a piece of it read as `kind`.
Expected<LabelMode> profile_mode(std::string_view profile_record, ElementKind kind);

}  // namespace quorvane
