#include "core/columns/labelling.hpp"

#include <cstring>
#include <variant>

#include "core/columns/column.hpp"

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
        if (const auto* in_place = std::get_if<TextArray>(&column.values)) return label_text(*in_place, text);
        return label_text(std::get<std::vector<std::string>>(column.values), text);
    }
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
    ColumnProfile profile;
    profile.kind = column.kind;
    if (column.kind == ElementKind::text) return profile;
    // A zero argument of the kind's type only picks the value type; profiles read no argument.
    const LabelArgument type_only = column.kind == ElementKind::floating ? LabelArgument(0.0) : LabelArgument(std::int64_t{0});
    visit_numeric(column, type_only, [&profile](const auto& source, auto value) {
        for (std::size_t i = 0; i < source.size() && profile.distinct < 3; ++i) {
            if constexpr (std::is_same_v<decltype(value), double>) {
                profile.add_key(floating_count_key(source[i]));
            } else {
                profile.add_key(integer_count_key(source[i]));
            }
        }
        return LabelVector{};
    });
    return profile;
}

}  // namespace quorvane
