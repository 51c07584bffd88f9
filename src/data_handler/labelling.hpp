// Labelling kernels: value vectors (or any indexable source of values) to 0/1 label vectors,
// and the label-or-threshold decision by distinct count. Used by apply_label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "data_handler/label_vector.hpp"

namespace quorvane {

// Values are read through `source.size()` and `source[i]`, so the array readers can pass
// either a vector or a strided view straight over an array's memory.

// The 32-bit signed integer a floating item counts as in the distinct count: truncated toward
// zero, clamped to [-2147483648, 2147483647], NaN as 0.
std::int32_t floating_count_key(double value) noexcept;
// The low 32 bits of an integer item, read as a signed 32-bit integer.
inline std::int32_t integer_count_key(std::int64_t value) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}
// A float argument used against an integer array: truncated toward zero, clamped to the 64-bit
// range, NaN as 0.
std::int64_t float_argument_to_int64(double value) noexcept;

// Exactly two distinct count keys means label mode; 0, 1 or 3+ means threshold mode.
template <class Source, class KeyOf>
bool has_exactly_two_distinct(const Source& source, KeyOf key_of) {
    const std::size_t count = source.size();
    std::int32_t first = 0;
    std::int32_t second = 0;
    int distinct = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t key = key_of(source[i]);
        if (distinct == 0) {
            first = key;
            distinct = 1;
        } else if (key != first) {
            if (distinct == 1) {
                second = key;
                distinct = 2;
            } else if (key != second) {
                return false;  // a third distinct value: threshold mode
            }
        }
    }
    return distinct == 2;
}

// 1 where value == label (IEEE equality for floats: NaN never matches).
template <class Source, class Value>
LabelVector apply_label_discrete(const Source& source, Value label) {
    LabelVector labels(source.size());
    for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = source[i] == label ? 1 : 0;
    return labels;
}

// 1 where value >= threshold (IEEE for floats: a NaN value or threshold gives 0).
template <class Source, class Value>
LabelVector apply_label_continuous(const Source& source, Value threshold) {
    LabelVector labels(source.size());
    for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = source[i] >= threshold ? 1 : 0;
    return labels;
}

// Floating kind: label mode compares the 64-bit values themselves, not their count keys.
template <class Source>
LabelVector label_floating(const Source& source, double argument) {
    if (has_exactly_two_distinct(source, [](double v) { return floating_count_key(v); })) {
        return apply_label_discrete(source, argument);
    }
    return apply_label_continuous(source, argument);
}

template <class Source>
LabelVector label_integer(const Source& source, std::int64_t argument) {
    if (has_exactly_two_distinct(source, [](std::int64_t v) { return integer_count_key(v); })) {
        return apply_label_discrete(source, argument);
    }
    return apply_label_continuous(source, argument);
}

// Text kind: byte-for-byte equality with the argument, no normalisation.
LabelVector label_text(std::span<const std::string> values, std::string_view argument);

}  // namespace quorvane
