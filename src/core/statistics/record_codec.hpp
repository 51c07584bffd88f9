// The codec of statistics records: the header, each field kind's byte form, walked over a
// family's field list (core/statistics/fields.hpp), and the checksum every record ends with.
// Layout: docs/statistics.md.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>

#include "core/columns/label_mode.hpp"
#include "core/statistics/float_total.hpp"
#include "core/statistics/little_endian.hpp"
#include "core/statistics/fields.hpp"
#include "core/statistics/records.hpp"
#include "core/statistics/row_range.hpp"
#include "core/statistics/sampling_groups.hpp"

namespace quorvane {

enum class RecordKind : std::uint8_t {
    column_profile = 1,
    data_bias = 2,
    model_bias = 3,
    regression = 4,
    regression_spread = 5,
    classification = 6,
    logistic_regression = 7,
};

inline constexpr std::string_view kRecordMagic = "QVST";
// Version 3 ends a record with its checksum (record_checksum, records.hpp) of every byte before it;
// version 2 added the sampling groups after a record's fields. Records of versions 1 and 2 still
// read, unverified.
inline constexpr std::uint8_t kRecordVersion = 3;
inline constexpr std::uint8_t kFirstRecordVersion = 1;
inline constexpr std::uint8_t kFirstVerifiedVersion = 3;
inline constexpr std::size_t kRecordHeaderSize = 16;  // magic, version, kind, flags, reserved, rows
inline constexpr std::size_t kRecordChecksumSize = 4;  // u32 after the record's other bytes
inline constexpr std::uint8_t kWalkCoversRowsFlag = 1;
inline constexpr std::uint8_t kExactKeptFlag = 2;

class RecordWriter {
public:
    RecordWriter(RecordKind kind, const RowRange& range) {
        out_.append(kRecordMagic);
        out_.push_back(static_cast<char>(kRecordVersion));
        out_.push_back(static_cast<char>(kind));
        out_.push_back(static_cast<char>((range.walk_covers_rows ? kWalkCoversRowsFlag : 0) |
                                         (range.exact_kept ? kExactKeptFlag : 0)));
        out_.push_back('\0');
        u64(range.rows);
    }
    void u8(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    void u64(std::uint64_t value) { little_endian::put(out_, value); }
    void i32(std::int32_t value) { little_endian::put(out_, static_cast<std::uint32_t>(value)); }
    void f32(float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        little_endian::put(out_, bits);
    }

    void field(Count, std::uint64_t value) { u64(value); }
    void field(Mode, LabelMode value) { u8(static_cast<std::uint8_t>(value)); }
    void field(Total, const FloatTotal& value) {
        f32(value.walk);
        value.exact.write_to(out_);
    }
    template <class Kind>
    void field(Kind, float value) {
        f32(value);
    }
    // A flag, then the nested statistics' fields when present.
    template <class Nested>
    void field(Own, const std::optional<Nested>& value) {
        u8(value ? 1 : 0);
        if (value) statistics(*value);
    }

    // The fields, then the sampling groups: their count (0 or kSamplingGroups), then each sampling
    // group's rows and fields.
    template <class Statistics>
    void statistics(const Statistics& value) {
        Statistics::fields([&](auto kind, const auto& part) { field(kind, part); }, value);
        if constexpr (requires { value.sampling_groups; }) {
            u8(static_cast<std::uint8_t>(value.sampling_groups.size()));
            for (const Statistics& sampling_group : value.sampling_groups) {
                u64(sampling_group.range.rows);
                statistics(sampling_group);
            }
        }
    }

    // The record: its bytes, then their checksum.
    std::string finish() {
        little_endian::put(out_, record_checksum(out_));
        return std::move(out_);
    }

private:
    std::string out_;
};

// Every read fails once anything is wrong; done() tells whether all went right and nothing is left.
class RecordReader {
public:
    explicit RecordReader(std::string_view record) : in_(record) {}

    // The magic and a known version, and from version 3 a checksum that matches (checked before
    // anything else is read, then set aside); `kind` is the kind byte, not yet checked.
    bool envelope(RecordKind& kind) {
        if (in_.size() < kRecordHeaderSize || in_.substr(0, 4) != kRecordMagic ||
            static_cast<std::uint8_t>(in_[4]) < kFirstRecordVersion ||
            static_cast<std::uint8_t>(in_[4]) > kRecordVersion) {
            return fail();
        }
        version_ = static_cast<std::uint8_t>(in_[4]);
        if (verified()) {
            if (in_.size() < kRecordHeaderSize + kRecordChecksumSize) return fail();
            std::string_view trailer = in_.substr(in_.size() - kRecordChecksumSize);
            in_.remove_suffix(kRecordChecksumSize);
            std::uint32_t checksum = 0;
            little_endian::take(trailer, checksum);
            if (checksum != record_checksum(in_)) {
                damaged_ = true;
                return fail();
            }
        }
        kind = static_cast<RecordKind>(static_cast<std::uint8_t>(in_[5]));
        return true;
    }

    // The header of a record of `kind`: its envelope, the kind, known flags only, a zero reserved byte.
    bool header(RecordKind kind, RowRange& range) {
        RecordKind read_kind{};
        if (!envelope(read_kind) || read_kind != kind) return fail();
        const auto flags = static_cast<std::uint8_t>(in_[6]);
        if ((flags & ~(kWalkCoversRowsFlag | kExactKeptFlag)) != 0 || in_[7] != '\0') return fail();
        in_.remove_prefix(8);
        range.walk_covers_rows = (flags & kWalkCoversRowsFlag) != 0;
        range.exact_kept = (flags & kExactKeptFlag) != 0;
        return u64(range.rows);
    }

    // After envelope() succeeded: whether the record carried a checksum (which then matched).
    bool verified() const noexcept { return version_ >= kFirstVerifiedVersion; }

    // The error of a failed read of a record of `name` (empty: of no known kind); a damaged record says so.
    ErrorValue refusal(std::string_view name) const {
        if (damaged_) return damaged_record(name);
        return name.empty() ? not_a_statistics_record() : not_a_record(name);
    }

    bool u8(std::uint8_t& value) { return little_endian::take(in_, value) || fail(); }
    bool u64(std::uint64_t& value) { return little_endian::take(in_, value) || fail(); }
    bool i32(std::int32_t& value) {
        std::uint32_t bits = 0;
        if (!little_endian::take(in_, bits)) return fail();
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    bool f32(float& value) {
        std::uint32_t bits = 0;
        if (!little_endian::take(in_, bits)) return fail();
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }

    bool field(Count, std::uint64_t& value) { return u64(value); }
    bool field(Mode, LabelMode& value) {
        std::uint8_t raw = 0;
        if (!u8(raw) || raw > static_cast<std::uint8_t>(LabelMode::threshold)) return fail();
        value = static_cast<LabelMode>(raw);
        return true;
    }
    bool field(Total, FloatTotal& value) { return f32(value.walk) && (value.exact.read_from(in_) || fail()); }
    template <class Kind>
    bool field(Kind, float& value) {
        return f32(value);
    }
    template <class Nested>
    bool field(Own, std::optional<Nested>& value, const RowRange& range) {
        std::uint8_t present = 0;
        if (!u8(present) || present > 1) return fail();
        if (present == 0) return true;
        Nested nested;
        nested.range = range;
        if (statistics(nested)) value = std::move(nested);
        return ok_;
    }

    // What RecordWriter::statistics wrote, into `value` whose range is already set. The sampling
    // groups' rows must add up to the whole's, and a sampling group holds exact totals only.
    template <class Statistics>
    bool statistics(Statistics& value) {
        Statistics::fields(
            [&](auto kind, auto& part) {
                if (!ok_) return;
                if constexpr (std::is_same_v<decltype(kind), Own>) {
                    field(kind, part, value.range);
                } else {
                    field(kind, part);
                }
            },
            value);
        if constexpr (requires { value.sampling_groups; }) {
            if (!ok_ || version_ < 2) return ok_;
            std::uint8_t count = 0;
            if (!u8(count) || (count != 0 && count != kSamplingGroups)) return fail();
            std::uint64_t rows = 0;
            value.sampling_groups.assign(count, Statistics{});
            for (Statistics& sampling_group : value.sampling_groups) {
                sampling_group.range = {0, false, true};
                // Sampling groups share their keys (modes, centres): the standard errors merge them.
                if (!u64(sampling_group.range.rows) ||
                    __builtin_add_overflow(rows, sampling_group.range.rows, &rows) || !statistics(sampling_group) ||
                    !sampling_group.sampling_groups.empty() ||
                    !keys_agree(value.sampling_groups.front(), sampling_group)) {
                    return fail();
                }
            }
            if (count != 0 && rows != value.range.rows) return fail();
        }
        return ok_;
    }

    bool ok() const noexcept { return ok_; }
    bool done() const noexcept { return ok_ && in_.empty(); }

private:
    bool fail() { return ok_ = false; }
    std::string_view in_;
    bool ok_ = true;
    bool damaged_ = false;
    std::uint8_t version_ = kRecordVersion;
};

// Whether a read record's counts add up to its rows exactly (or to at most its rows), without
// wrapping past 2^64 as a forged record's counts can.
inline bool sums_to(std::uint64_t rows, std::initializer_list<std::uint64_t> parts) noexcept {
    std::uint64_t sum = 0;
    for (const std::uint64_t part : parts) {
        if (__builtin_add_overflow(sum, part, &sum)) return false;
    }
    return sum == rows;
}
inline bool counts_within(std::uint64_t rows, std::initializer_list<std::uint64_t> parts) noexcept {
    std::uint64_t sum = 0;
    for (const std::uint64_t part : parts) {
        if (__builtin_add_overflow(sum, part, &sum)) return false;
    }
    return sum <= rows;
}

// The walks over a family's field list.

template <class Statistics>
void write_fields(RecordWriter& writer, const Statistics& statistics) {
    writer.statistics(statistics);
}

template <class Statistics>
bool read_fields(RecordReader& reader, Statistics& statistics) {
    return reader.statistics(statistics);
}

}  // namespace quorvane
