// Labelling kernels: the values of an array (a vector, or a view straight over its memory) to 0/1
// label vectors, with the label-or-threshold decision by distinct count. Used by the labelling
// of label columns (column.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/columns/label_mode.hpp"
#include "core/columns/label_vector.hpp"

namespace quorvane {

// Values are read through `source.size()` and `source[i]`.

// The 32-bit signed integer a floating item counts as in the distinct count: truncated toward
// zero, clamped to [-2147483648, 2147483647], NaN as 0. Branch-free, so the label loops vectorise.
inline std::int32_t floating_count_key(double value) noexcept {
    return value != value                ? 0
           : value <= -2147483648.0      ? std::numeric_limits<std::int32_t>::min()
           : value >= 2147483647.0       ? std::numeric_limits<std::int32_t>::max()
                                         : static_cast<std::int32_t>(value);
}
// The low 32 bits of an integer item, read as a signed 32-bit integer.
inline std::int32_t integer_count_key(std::int64_t value) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}
// A float argument used against an integer array: truncated toward zero, clamped to the 64-bit
// range, NaN as 0.
std::int64_t float_argument_to_int64(double value) noexcept;

// Threshold mode: 1 where value >= threshold (IEEE for floats: a NaN value or threshold gives 0),
// written over `labels`, which has the source's length.
template <class Source, class Value>
void apply_label_continuous(const Source& source, Value threshold, LabelVector& labels) {
    for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = source[i] >= threshold ? 1 : 0;
}

// The distinct count keys of `values`, up to three (ColumnProfile::distinct; its kind is left to
// the caller): the first two one by one, then blocks without data-dependent branches, each checked
// for a third key at its end, where the scan stops. visit(i, value) sees every value read, so a
// kernel can do its own work in the same pass.
template <class Source, class KeyOf, class Visit>
[[gnu::always_inline]] inline ColumnProfile scan_count_keys(const Source& values, KeyOf count_key, Visit&& visit) {
    ColumnProfile profile;
    const std::size_t size = values.size();
    std::size_t i = 0;
    for (; i < size && profile.distinct < 2; ++i) {
        const auto value = values[i];
        profile.add_key(count_key(value));
        visit(i, value);
    }
    // Keys widened to 64 bits keep the block loop's compares vectorisable.
    const auto widened = [&](auto value) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(count_key(value))); };
    const auto first = static_cast<std::uint64_t>(static_cast<std::uint32_t>(profile.first));
    const auto second = static_cast<std::uint64_t>(static_cast<std::uint32_t>(profile.second));
    constexpr std::size_t block = 4096;
    while (i < size && profile.distinct == 2) {
        const std::size_t end = std::min(size, i + block);
        std::uint64_t outside = 0;
        for (; i < end; ++i) {
            const auto value = values[i];
            const std::uint64_t key = widened(value);
            outside |= static_cast<std::uint64_t>(key != first) & static_cast<std::uint64_t>(key != second);
            visit(i, value);
        }
        if (outside != 0) profile.distinct = 3;
    }
    return profile;
}

// Exactly two distinct count keys means label mode (1 where value == argument; IEEE equality, so
// NaN never matches); 0, 1 or 3+ mean threshold mode. Label-mode labels are written while the keys
// are counted, so a binary column (the usual label-mode input) is read once; a third key switches
// to threshold mode, which relabels every value.
template <class Source, class Value, class KeyOf>
[[gnu::always_inline]] inline Labelled label_by_distinct_count(const Source& values, Value argument, KeyOf count_key) {
    LabelVector labels(values.size());
    const ColumnProfile profile = scan_count_keys(values, count_key, [&](std::size_t i, Value value)
                                                                         __attribute__((always_inline)) {
        labels[i] = value == argument ? 1 : 0;
    });
    if (profile.distinct != 2) apply_label_continuous(values, argument, labels);
    return {std::move(labels), profile.distinct == 2 ? LabelMode::label : LabelMode::threshold};
}

// A row's label under both candidate modes, so a column's labels can be counted in the pass that
// finds its distinct count and the mode chosen at the end: bit 0 by equality, bit 1 by threshold.
inline constexpr std::uint8_t kEqualityLabel = 1;
inline constexpr std::uint8_t kThresholdLabel = 2;

// The row's label under `mode`, from its candidate code (a text column's code holds its label in
// both bits).
inline unsigned label_of_code(std::uint8_t code, LabelMode mode) noexcept {
    return (code >> static_cast<unsigned>(mode == LabelMode::threshold)) & 1u;
}

// codes[i] = the candidate code of values[i] (IEEE for floats: NaN matches neither), while the
// distinct count keys are counted on into `profile`, which holds those of the rows before. Once it
// has two keys, blocks are checked for a third without data-dependent branches; past two, nothing
// is counted.
template <class Source, class Value, class KeyOf>
[[gnu::always_inline]] inline void candidate_label_codes(const Source& values, Value argument, KeyOf count_key,
                                                         ColumnProfile& profile, std::uint8_t* codes) {
    const std::size_t size = values.size();
    const auto code_of = [argument](Value value) __attribute__((always_inline)) {
        return static_cast<std::uint8_t>(static_cast<unsigned>(value == argument) |
                                         (static_cast<unsigned>(value >= argument) << 1));
    };
    std::size_t i = 0;
    for (; i < size && profile.distinct < 2; ++i) {
        const Value value = values[i];
        profile.add_key(count_key(value));
        codes[i] = code_of(value);
    }
    if (i < size && profile.distinct == 2) {
        // Keys widened to 64 bits keep the compares vectorisable; the keys and the codes are two
        // loops over the same rows (the second finds them in the first cache level), as one loop
        // of 64-bit keys and byte codes is not vectorised.
        const auto first = static_cast<std::uint64_t>(static_cast<std::uint32_t>(profile.first));
        const auto second = static_cast<std::uint64_t>(static_cast<std::uint32_t>(profile.second));
        std::uint64_t outside = 0;
        for (std::size_t j = i; j < size; ++j) {
            const auto key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(count_key(values[j])));
            outside |= static_cast<std::uint64_t>(key != first) & static_cast<std::uint64_t>(key != second);
        }
        if (outside != 0) profile.distinct = 3;
    }
    for (; i < size; ++i) codes[i] = code_of(values[i]);
}

// Text kind: byte-for-byte equality with the argument, no normalisation.
LabelVector label_text(std::span<const std::string> values, std::string_view argument);

}  // namespace quorvane
