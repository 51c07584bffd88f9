#include "core/statistics/records.hpp"

#include <zlib.h>

#include <cstdint>
#include <utility>

#include "core/statistics/record_codec.hpp"

namespace quorvane {

// zlib's CRC-32, the library the CSV reader already links: it detects every error of up to 32
// bits in a row, so every flipped bit or byte of a stored record is caught.
std::uint32_t record_checksum(std::string_view bytes) noexcept {
    const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0, Z_NULL, 0), data, bytes.size()));
}

// A profile's record: element kind (u8), distinct keys (u8), the first two keys (i32 each).
std::string to_record(const ColumnProfile& profile) {
    // column_profile_from_record reads these fields in the same order, so change both together.
    RecordWriter writer(RecordKind::column_profile, RowRange{});
    writer.u8(static_cast<std::uint8_t>(profile.kind));
    writer.u8(profile.distinct);
    writer.i32(profile.first);
    writer.i32(profile.second);
    return writer.finish();
}

Expected<ColumnProfile> column_profile_from_record(std::string_view record) {
    RecordReader reader(record);
    RowRange range;
    ColumnProfile profile;
    std::uint8_t kind = 0;
    if (!reader.header(RecordKind::column_profile, range) || !reader.u8(kind) || !reader.u8(profile.distinct) ||
        !reader.i32(profile.first) || !reader.i32(profile.second) || !reader.done() ||
        kind > static_cast<std::uint8_t>(ElementKind::text) || profile.distinct > 3) {
        return reader.refusal(kColumnProfileName);
    }
    profile.kind = static_cast<ElementKind>(kind);
    return profile;
}

Expected<LabelMode> profile_mode(std::string_view profile_record, ElementKind kind) {
    auto profile = column_profile_from_record(profile_record);
    if (!profile) return std::move(profile).error();
    // A profile gathered from integers cannot decide the mode for a piece read as floating.
    if (profile->kind != kind) {
        return make_usage_error("the column profile was gathered from a column of another element kind");
    }
    return profile->mode();
}

}  // namespace quorvane
