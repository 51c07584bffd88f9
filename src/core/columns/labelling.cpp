#include "core/columns/labelling.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/columns/column.hpp"
#include "core/parallel/parallel.hpp"

#include <cmath>
#include <limits>

namespace quorvane {

std::int64_t float_argument_to_int64(double value) noexcept {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; every double below it and above -2^63 converts in range.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

LabelVector label_text(std::span<const std::string> values, std::string_view argument) {
    LabelVector labels(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) labels[i] = values[i] == argument ? 1 : 0;
    return labels;
}

}  // namespace quorvane

namespace quorvane {

namespace {

// The kind's labelling, picked by the value type the elements are read as; always inlined, so the
// AVX2 build below compiles the whole kernel for AVX2.
template <class Source>
[[gnu::always_inline]] inline LabelVector label_by_value(const Source& values, double argument) {
    return label_by_distinct_count(values, argument, floating_count_key);
}
template <class Source>
[[gnu::always_inline]] inline LabelVector label_by_value(const Source& values, std::int64_t argument) {
    return label_by_distinct_count(values, argument, integer_count_key);
}

// A contiguous array's elements as Value: the fixed stride lets the compiler vectorise the label
// loops.
template <class Element, class Value>
class ContiguousValues {
public:
    using value_type = Value;

    explicit ContiguousValues(const DirectArray& array) noexcept : data_(array.data), size_(array.size) {}
    std::size_t size() const noexcept { return size_; }
    Value operator[](std::size_t index) const noexcept {
        Element element;
        std::memcpy(&element, data_ + index * sizeof(Element), sizeof element);
        return static_cast<Value>(element);
    }

private:
    const char* data_;
    std::size_t size_;
};

template <class Element, class Value>
LabelVector label_contiguous(const DirectArray& array, Value argument) {
    return label_by_value(ContiguousValues<Element, Value>(array), argument);
}

#if defined(__x86_64__)
// The same loops compiled for AVX2, which has the 64-bit compares that the x86-64 baseline lacks.
// Labels are exact comparisons, so they do not depend on the instructions chosen.
template <class Element, class Value>
[[gnu::target("avx2")]] LabelVector label_contiguous_avx2(const DirectArray& array, Value argument) {
    return label_by_value(ContiguousValues<Element, Value>(array), argument);
}
#endif

// Labels a plain array of element type Element, read as Value (int64 or double).
template <class Element, class Value>
LabelVector label_elements(const DirectArray& array, Value argument) {
    if (array.stride != static_cast<std::ptrdiff_t>(sizeof(Element))) {
        return label_by_value(StridedValues<Element, Value>(array), argument);
    }
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return label_contiguous_avx2<Element>(array, argument);
#endif
    return label_contiguous<Element>(array, argument);
}

template <class Value>
LabelVector label_direct(const DirectArray& array, Value argument) {
    switch (array.type) {
        case DirectType::float64: return label_elements<double>(array, argument);
        case DirectType::float32: return label_elements<float>(array, argument);
        case DirectType::int16: return label_elements<std::int16_t>(array, argument);
        case DirectType::int32: return label_elements<std::int32_t>(array, argument);
        case DirectType::int64: break;
    }
    return label_elements<std::int64_t>(array, argument);
}

// Calls visitor(source, argument) with the column's values as a source of the kind's value type
// (double for the floating kind, int64 for the integer kind) and the argument in that type.
template <class Visitor>
LabelVector visit_numeric(const LabelColumn& column, const LabelArgument& argument, Visitor&& visitor) {
    if (const auto* direct = std::get_if<DirectArray>(&column.values)) {
        if (column.kind == ElementKind::floating) {
            const double value = std::get<double>(argument);
            return visit_direct<double>(*direct, [&](const auto& source) { return visitor(source, value); });
        }
        const std::int64_t value = std::get<std::int64_t>(argument);
        return visit_direct<std::int64_t>(*direct, [&](const auto& source) { return visitor(source, value); });
    }
    if (column.kind == ElementKind::floating) {
        return visitor(std::span<const double>(std::get<std::vector<double>>(column.values)), std::get<double>(argument));
    }
    return visitor(std::span<const std::int64_t>(std::get<std::vector<std::int64_t>>(column.values)),
                   std::get<std::int64_t>(argument));
}

// Rows [begin, end) of a plain array.
DirectArray rows_of(const DirectArray& array, std::size_t begin, std::size_t end) noexcept {
    return {array.data + static_cast<std::ptrdiff_t>(begin) * array.stride, end - begin, array.stride, array.type};
}

// Writes the labels of `values` under a decided mode to out[0, size).
template <class Source, class Value>
[[gnu::always_inline]] inline void fill_labels(const Source& values, Value argument, LabelMode mode, std::int16_t* out) {
    const std::size_t size = values.size();
    if (mode == LabelMode::label) {
        for (std::size_t i = 0; i < size; ++i) out[i] = values[i] == argument ? 1 : 0;
    } else {
        for (std::size_t i = 0; i < size; ++i) out[i] = values[i] >= argument ? 1 : 0;
    }
}

template <class Element, class Value>
void fill_contiguous(const DirectArray& array, Value argument, LabelMode mode, std::int16_t* out) {
    fill_labels(ContiguousValues<Element, Value>(array), argument, mode, out);
}

#if defined(__x86_64__)
template <class Element, class Value>
[[gnu::target("avx2")]] void fill_contiguous_avx2(const DirectArray& array, Value argument, LabelMode mode,
                                                  std::int16_t* out) {
    fill_labels(ContiguousValues<Element, Value>(array), argument, mode, out);
}
#endif

template <class Element, class Value>
void fill_elements(const DirectArray& array, Value argument, LabelMode mode, std::int16_t* out) {
    if (array.stride != static_cast<std::ptrdiff_t>(sizeof(Element))) {
        fill_labels(StridedValues<Element, Value>(array), argument, mode, out);
        return;
    }
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        fill_contiguous_avx2<Element>(array, argument, mode, out);
        return;
    }
#endif
    fill_contiguous<Element>(array, argument, mode, out);
}

template <class Value>
void fill_direct(const DirectArray& array, Value argument, LabelMode mode, std::int16_t* out) {
    switch (array.type) {
        case DirectType::float64: return fill_elements<double>(array, argument, mode, out);
        case DirectType::float32: return fill_elements<float>(array, argument, mode, out);
        case DirectType::int16: return fill_elements<std::int16_t>(array, argument, mode, out);
        case DirectType::int32: return fill_elements<std::int32_t>(array, argument, mode, out);
        case DirectType::int64: break;
    }
    fill_elements<std::int64_t>(array, argument, mode, out);
}

// A large plain array labelled under a decided mode, a part of the rows per thread.
template <class Value>
LabelVector label_direct_parts(const DirectArray& array, Value argument, LabelMode mode) {
    LabelVector labels(array.size);
    for_each_part(array.size, [&](std::size_t, std::size_t begin, std::size_t end) {
        fill_direct(rows_of(array, begin, end), argument, mode, labels.data() + begin);
    });
    return labels;
}

ColumnProfile profile_values(const LabelColumn& column);

// A large plain array's profile: the parts' profiles merged in row order.
ColumnProfile profile_direct_parts(ElementKind kind, const DirectArray& array) {
    std::vector<ColumnProfile> profiles(part_count(array.size));
    for_each_part(array.size, [&](std::size_t index, std::size_t begin, std::size_t end) {
        profiles[index] = profile_values(LabelColumn{kind, rows_of(array, begin, end)});
    });
    ColumnProfile profile = profiles.front();
    for (std::size_t i = 1; i < profiles.size(); ++i) profile = *merge(profile, profiles[i]);
    return profile;
}

// A text array in place labelled a part of the rows per thread.
LabelVector label_text_parts(const TextArray& array, std::string_view text) {
    if (part_count(array.size) == 1) return label_text(array, text);
    LabelVector labels(array.size);
    for_each_part(array.size, [&](std::size_t, std::size_t begin, std::size_t end) {
        TextArray part = array;
        part.data += static_cast<std::ptrdiff_t>(begin) * array.stride;
        part.size = end - begin;
        const LabelVector part_labels = label_text(part, text);
        std::copy(part_labels.begin(), part_labels.end(), labels.begin() + static_cast<std::ptrdiff_t>(begin));
    });
    return labels;
}

bool is_large_direct(const LabelColumn& column) {
    return column.kind != ElementKind::text && std::holds_alternative<DirectArray>(column.values) &&
           column.size() >= kParallelRows;
}

}  // namespace

std::size_t LabelColumn::size() const noexcept {
    return std::visit(
        [](const auto& held) -> std::size_t {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, DirectArray> || std::is_same_v<Held, TextArray>) {
                return held.size;
            } else {
                return held.size();
            }
        },
        values);
}

LabelVector label_column(const LabelColumn& column, const LabelArgument& argument) {
    if (column.kind == ElementKind::text) {
        const std::string& text = std::get<std::string>(argument);
        if (const auto* in_place = std::get_if<TextArray>(&column.values)) return label_text_parts(*in_place, text);
        return label_text(std::get<std::vector<std::string>>(column.values), text);
    }
    if (is_large_direct(column)) return label_column(column, argument, profile_column(column).mode());
    if (const auto* direct = std::get_if<DirectArray>(&column.values)) {
        if (column.kind == ElementKind::floating) return label_direct(*direct, std::get<double>(argument));
        return label_direct(*direct, std::get<std::int64_t>(argument));
    }
    if (column.kind == ElementKind::floating) {
        return label_floating(std::span<const double>(std::get<std::vector<double>>(column.values)),
                              std::get<double>(argument));
    }
    return label_integer(std::span<const std::int64_t>(std::get<std::vector<std::int64_t>>(column.values)),
                         std::get<std::int64_t>(argument));
}

LabelVector label_column(const LabelColumn& column, const LabelArgument& argument, LabelMode mode) {
    if (column.kind == ElementKind::text) return label_column(column, argument);
    if (const auto* direct = std::get_if<DirectArray>(&column.values)) {
        if (column.kind == ElementKind::floating) return label_direct_parts(*direct, std::get<double>(argument), mode);
        return label_direct_parts(*direct, std::get<std::int64_t>(argument), mode);
    }
    return visit_numeric(column, argument, [mode](const auto& source, auto value) {
        LabelVector labels(source.size());
        if (mode == LabelMode::label) {
            for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = source[i] == value ? 1 : 0;
        } else {
            apply_label_continuous(source, value, labels);
        }
        return labels;
    });
}

ColumnProfile profile_column(const LabelColumn& column) {
    if (is_large_direct(column)) return profile_direct_parts(column.kind, std::get<DirectArray>(column.values));
    return profile_values(column);
}

namespace {

// The first two distinct keys one by one, then blocks without data-dependent branches, each
// checked for a third key at its end (as the fused labelling does).
template <class Source, class KeyOf>
[[gnu::always_inline]] inline ColumnProfile profile_source(const Source& values, KeyOf count_key, ElementKind kind) {
    ColumnProfile profile;
    profile.kind = kind;
    const std::size_t size = values.size();
    std::size_t i = 0;
    for (; i < size && profile.distinct < 2; ++i) profile.add_key(count_key(values[i]));
    // Keys widened to 64 bits keep the block loop's compares vectorisable.
    const auto first = static_cast<std::uint64_t>(static_cast<std::uint32_t>(profile.first));
    const auto second = static_cast<std::uint64_t>(static_cast<std::uint32_t>(profile.second));
    constexpr std::size_t block = 4096;
    while (i < size) {
        const std::size_t end = std::min(size, i + block);
        std::uint64_t outside = 0;
        for (; i < end; ++i) {
            const auto key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(count_key(values[i])));
            outside |= static_cast<std::uint64_t>(key != first) & static_cast<std::uint64_t>(key != second);
        }
        if (outside != 0) {
            profile.distinct = 3;
            break;
        }
    }
    return profile;
}

template <class Source>
[[gnu::always_inline]] inline ColumnProfile profile_by_value(const Source& values, double, ElementKind kind) {
    return profile_source(values, floating_count_key, kind);
}
template <class Source>
[[gnu::always_inline]] inline ColumnProfile profile_by_value(const Source& values, std::int64_t, ElementKind kind) {
    return profile_source(values, integer_count_key, kind);
}

template <class Element, class Value>
ColumnProfile profile_contiguous(const DirectArray& array, ElementKind kind) {
    return profile_by_value(ContiguousValues<Element, Value>(array), Value{}, kind);
}

#if defined(__x86_64__)
template <class Element, class Value>
[[gnu::target("avx2")]] ColumnProfile profile_contiguous_avx2(const DirectArray& array, ElementKind kind) {
    return profile_by_value(ContiguousValues<Element, Value>(array), Value{}, kind);
}
#endif

template <class Element, class Value>
ColumnProfile profile_elements(const DirectArray& array, ElementKind kind) {
    if (array.stride != static_cast<std::ptrdiff_t>(sizeof(Element))) {
        return profile_by_value(StridedValues<Element, Value>(array), Value{}, kind);
    }
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return profile_contiguous_avx2<Element, Value>(array, kind);
#endif
    return profile_contiguous<Element, Value>(array, kind);
}

template <class Value>
ColumnProfile profile_direct(const DirectArray& array, ElementKind kind) {
    switch (array.type) {
        case DirectType::float64: return profile_elements<double, Value>(array, kind);
        case DirectType::float32: return profile_elements<float, Value>(array, kind);
        case DirectType::int16: return profile_elements<std::int16_t, Value>(array, kind);
        case DirectType::int32: return profile_elements<std::int32_t, Value>(array, kind);
        case DirectType::int64: break;
    }
    return profile_elements<std::int64_t, Value>(array, kind);
}

ColumnProfile profile_values(const LabelColumn& column) {
    if (column.kind == ElementKind::text) return ColumnProfile{};
    if (const auto* direct = std::get_if<DirectArray>(&column.values)) {
        if (column.kind == ElementKind::floating) return profile_direct<double>(*direct, column.kind);
        return profile_direct<std::int64_t>(*direct, column.kind);
    }
    if (column.kind == ElementKind::floating) {
        return profile_by_value(std::span<const double>(std::get<std::vector<double>>(column.values)), 0.0, column.kind);
    }
    return profile_by_value(std::span<const std::int64_t>(std::get<std::vector<std::int64_t>>(column.values)),
                            std::int64_t{0}, column.kind);
}

}  // namespace

}  // namespace quorvane
