/*
 * Turns a column of numbers or texts into 0/1 labels by comparing its items with one argument. A
 * numeric column with exactly two distinct count keys is compared by equality and any other by
 * threshold, so the mode must be known from the whole column before a part of it can be labelled.
 * Arrow columns are handed on to their own labelling and profiling. Other numeric columns go
 * through run_rows, which picks the value type from the column's kind, then the element type, then
 * a strided or contiguous reader, and passes that reader to a generic kernel. Large columns are
 * split into parts that write to separate ranges of one result.
 */
#include "core/columns/labelling.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/columns/column.hpp"
#include "core/math/cpu_features.hpp"
#include "core/parallel/parallel.hpp"

#include <cmath>
#include <limits>

namespace quorvane {

// Truncates toward zero and saturates at the ends of int64: 2.7 gives 2, -2.7 gives -2 and 1e30
// gives the largest int64. The range checks must come before the cast, because converting NaN or
// an out-of-range double to an integer is undefined behaviour in C++.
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
        // Copying the bytes makes the read valid at any alignment, since the data is only a char
        // pointer.
        std::memcpy(&element, data_ + index * sizeof(Element), sizeof element);
        // Widening happens before the comparison. A float32 0.1 becomes about 0.1000000015, so
        // against a double argument of 0.1 it fails equality but passes the threshold.
        return static_cast<Value>(element);
    }

private:
    const char* data_;
    std::size_t size_;
};

// The kernels below are always inlined, so each runner compiles the whole kernel for its target.
template <class Element, class Value, class Kernel>
decltype(auto) run_contiguous(const DirectArray& array, const Kernel& kernel) {
    return kernel(ContiguousValues<Element, Value>(array));
}

#if defined(__x86_64__)
// The same loops compiled for AVX2, which has the 64-bit compares that the x86-64 baseline lacks.
// Labels and count keys are exact comparisons, so they do not depend on the instructions chosen.
template <class Element, class Value, class Kernel>
[[gnu::target("avx2")]] decltype(auto) run_contiguous_avx2(const DirectArray& array, const Kernel& kernel) {
    return kernel(ContiguousValues<Element, Value>(array));
}
#endif

template <class Element, class Value, class Kernel>
decltype(auto) run_elements(const DirectArray& array, const Kernel& kernel) {
    // Only a stride equal to the element size can use the contiguous reader. A wider step, or a
    // negative one as in a reversed array, has to follow the stride.
    if (array.stride != static_cast<std::ptrdiff_t>(sizeof(Element))) {
        return kernel(StridedValues<Element, Value>(array));
    }
#if defined(__x86_64__)
    // The check at run time must guard this call: on a processor without AVX2 the other
    // instantiation's instructions would be illegal.
    if (cpu_has_avx2()) return run_contiguous_avx2<Element, Value>(array, kernel);
#endif
    return run_contiguous<Element, Value>(array, kernel);
}

// kernel(values) over a plain array's elements of element type `array.type`, read as Value.
template <class Value, class Kernel>
decltype(auto) run_direct(const DirectArray& array, const Kernel& kernel) {
    switch (array.type) {
        case DirectType::float64: return run_elements<double, Value>(array, kernel);
        case DirectType::float32: return run_elements<float, Value>(array, kernel);
        case DirectType::int16: return run_elements<std::int16_t, Value>(array, kernel);
        case DirectType::int32: return run_elements<std::int32_t, Value>(array, kernel);
        // Leaves the switch for the return below it, so int64 is read there and the function
        // returns a value on each path.
        case DirectType::int64: break;
    }
    return run_elements<std::int64_t, Value>(array, kernel);
}

// kernel(values) over rows [begin, end) of a numeric column, the values read as its kind's value
// type (double for the floating kind, int64 for the integer kind), in place or from its vector.
template <class Kernel>
decltype(auto) run_rows(const LabelColumn& column, std::size_t begin, std::size_t end, const Kernel& kernel) {
    if (const auto* direct = std::get_if<DirectArray>(&column.values)) {
        // The offset is computed in signed arithmetic so that a negative stride works: begin 3
        // with stride -8 moves the pointer back 24 bytes.
        const DirectArray rows{direct->data + static_cast<std::ptrdiff_t>(begin) * direct->stride, end - begin,
                               direct->stride, direct->type};
        if (column.kind == ElementKind::floating) return run_direct<double>(rows, kernel);
        return run_direct<std::int64_t>(rows, kernel);
    }
    if (column.kind == ElementKind::floating) {
        // The vector held must match the kind, since std::get throws std::bad_variant_access
        // otherwise. The span borrows the rows without copying them.
        return kernel(std::span<const double>(std::get<std::vector<double>>(column.values)).subspan(begin, end - begin));
    }
    return kernel(std::span<const std::int64_t>(std::get<std::vector<std::int64_t>>(column.values)).subspan(begin, end - begin));
}

// The count key of a value of the kind's value type.
std::int32_t count_key(double value) noexcept { return floating_count_key(value); }
std::int32_t count_key(std::int64_t value) noexcept { return integer_count_key(value); }

template <class Source>
using ValueOf = typename Source::value_type;

// The argument in the value type of the column's kind.
template <class Value>
Value argument_as(const LabelArgument& argument) {
    // The argument must already hold the alternative of the column's kind; an int64 given for a
    // floating column throws and is not converted.
    return std::get<Value>(argument);
}

// A text array in place labelled a part of the rows per thread.
LabelVector label_text_parts(const TextArray& array, std::string_view text) {
    if (part_count(array.size) == 1) return label_text(array, text);
    LabelVector labels(array.size);
    for_each_part(array.size, [&](std::size_t, std::size_t begin, std::size_t end) {
        // Copying the whole descriptor keeps the array's other properties; only the start and the
        // length are narrowed to the part.
        TextArray part = array;
        part.data += static_cast<std::ptrdiff_t>(begin) * array.stride;
        part.size = end - begin;
        const LabelVector part_labels = label_text(part, text);
        std::copy(part_labels.begin(), part_labels.end(), labels.begin() + static_cast<std::ptrdiff_t>(begin));
    });
    return labels;
}

}  // namespace

std::size_t LabelColumn::size() const noexcept {
    return std::visit(
        [](const auto& held) -> std::size_t {
            using Held = std::decay_t<decltype(held)>;
            // The two in-place arrays keep their size as a data member, while the other
            // alternatives have a size() function, hence the compile-time choice.
            if constexpr (std::is_same_v<Held, DirectArray> || std::is_same_v<Held, TextArray>) {
                return held.size;
            } else if constexpr (std::is_same_v<Held, ArrowColumn>) {
                return held.size();
            } else {
                return held.size();
            }
        },
        values);
}

Labelled label_column(const LabelColumn& column, const LabelArgument& argument) {
    if (const auto* arrow = std::get_if<ArrowColumn>(&column.values)) return label_arrow(*arrow, column.kind, argument);
    if (column.kind == ElementKind::text) {
        const std::string& text = std::get<std::string>(argument);
        if (const auto* in_place = std::get_if<TextArray>(&column.values)) {
            return {label_text_parts(*in_place, text), LabelMode::text};
        }
        return {label_text(std::get<std::vector<std::string>>(column.values), text), LabelMode::text};
    }
    // A large column is profiled, then labelled, a part per thread; a small one in one fused pass.
    if (part_count(column.size()) > 1) {
        // The mode has to come from the merged profile. Two parts with keys {0, 1} and {1, 2}
        // would each choose equality alone, but together they have three keys and need the
        // threshold.
        const LabelMode mode = profile_column(column).mode();
        return {label_column(column, argument, mode), mode};
    }
    return run_rows(column, 0, column.size(), [&](const auto& values) __attribute__((always_inline)) {
        using Value = ValueOf<std::decay_t<decltype(values)>>;
        return label_by_distinct_count(values, argument_as<Value>(argument),
                                       [](Value value) { return count_key(value); });
    });
}

LabelVector label_column(const LabelColumn& column, const LabelArgument& argument, LabelMode mode) {
    if (const auto* arrow = std::get_if<ArrowColumn>(&column.values)) {
        return label_arrow(*arrow, column.kind, argument, mode);
    }
    // The mode is ignored for text. The overload called here returns from its own text branch, so
    // it does not call back into this one.
    if (column.kind == ElementKind::text) return label_column(column, argument).labels;
    LabelVector labels(column.size());
    for_each_part(column.size(), [&](std::size_t, std::size_t begin, std::size_t end) {
        // Each part writes from its own first row, so the kernel can index both values and output
        // from 0.
        std::int16_t* const out = labels.data() + begin;
        run_rows(column, begin, end, [&](const auto& values) __attribute__((always_inline)) {
            const auto argument_value = argument_as<ValueOf<std::decay_t<decltype(values)>>>(argument);
            const std::size_t size = values.size();
            // For values 1, 2, 3 and argument 2, equality gives 0, 1, 0 and the threshold gives 0,
            // 1, 1. A NaN value compares false either way and is labelled 0.
            if (mode == LabelMode::label) {
                for (std::size_t i = 0; i < size; ++i) out[i] = values[i] == argument_value ? 1 : 0;
            } else {
                for (std::size_t i = 0; i < size; ++i) out[i] = values[i] >= argument_value ? 1 : 0;
            }
        });
    });
    return labels;
}

Labelled label_column(const LabelInput& input) {
    // A mode decided beforehand takes precedence over the column's own count, because a piece may
    // show two keys where the whole column has more.
    if (input.mode) return {label_column(input.column, input.argument, *input.mode), *input.mode};
    return label_column(input.column, input.argument);
}

void candidate_labels(const LabelColumn& column, const LabelArgument& argument, std::size_t begin, std::size_t end,
                      ColumnProfile& profile, std::uint8_t* codes) {
    if (column.kind == ElementKind::text) {
        const std::string& text = std::get<std::string>(argument);
        LabelVector labels;
        if (const auto* in_place = std::get_if<TextArray>(&column.values)) {
            TextArray rows = *in_place;
            rows.data += static_cast<std::ptrdiff_t>(begin) * in_place->stride;
            rows.size = end - begin;
            labels = label_text(rows, text);
        } else {
            labels = label_text(std::span<const std::string>(std::get<std::vector<std::string>>(column.values))
                                    .subspan(begin, end - begin),
                                text);
        }
        for (std::size_t i = 0; i < labels.size(); ++i) {
            // Multiplying by the combined bits sets both when the text matches and neither when it
            // doesn't. Codes are indexed from 0, not from begin.
            codes[i] = static_cast<std::uint8_t>(labels[i] * (kEqualityLabel | kThresholdLabel));
        }
        return;
    }
    run_rows(column, begin, end, [&](const auto& values) __attribute__((always_inline)) {
        using Value = ValueOf<std::decay_t<decltype(values)>>;
        // The profile is passed by reference and carries over between calls, so consecutive row
        // ranges can be counted into one profile.
        candidate_label_codes(values, argument_as<Value>(argument), [](Value value) { return count_key(value); },
                              profile, codes);
    });
}

ColumnProfile profile_column(const LabelColumn& column) {
    if (const auto* arrow = std::get_if<ArrowColumn>(&column.values)) return profile_arrow(*arrow, column.kind);
    // The default profile has the text kind and no keys, so it reports itself as settled and its
    // mode as text.
    if (column.kind == ElementKind::text) return ColumnProfile{};
    // The parts' profiles (a part per thread) merged in row order.
    std::vector<ColumnProfile> profiles(part_count(column.size()));
    for_each_part(column.size(), [&](std::size_t index, std::size_t begin, std::size_t end) {
        // Each part stores its result in the slot of its own index, so the threads share no
        // profile and need no lock.
        profiles[index] = run_rows(column, begin, end, [](const auto& values) __attribute__((always_inline)) {
            using Value = ValueOf<std::decay_t<decltype(values)>>;
            return scan_count_keys(values, [](Value value) { return count_key(value); },
                                   [](std::size_t, Value) {});
        });
    });
    ColumnProfile profile = profiles.front();
    // Merging adds the right side's keys to the left's and stops at three: keys {4, 7} merged with
    // {7, 9} give a distinct count of 3.
    for (std::size_t i = 1; i < profiles.size(); ++i) profile = *merge(profile, profiles[i]);
    // The kind must be set before mode() is asked for, since a profile of the text kind reports
    // the text mode whatever its distinct count.
    profile.kind = column.kind;
    return profile;
}

}  // namespace quorvane
