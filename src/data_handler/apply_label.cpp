#include "data_handler/apply_label.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "data_handler/array_reader.hpp"
#include "data_handler/labelling.hpp"

namespace quorvane {

namespace {

// An int argument outside the 64-bit range is the host's OverflowError, rendered.
Expected<std::int64_t> integer_argument(PyObject* argument) {
    const long long value = PyLong_AsLongLong(argument);
    if (value == -1 && PyErr_Occurred()) return take_host_error();
    return static_cast<std::int64_t>(value);
}

// PyPy runs a float subclass's own __float__ here, which may raise: that is the host's error, not a
// value of -1.
Expected<double> float_value(PyObject* argument) {
    const double value = PyFloat_AsDouble(argument);
    if (value == -1.0 && PyErr_Occurred()) return take_host_error();
    return value;
}

Expected<double> floating_argument(PyObject* argument) {
    if (PyFloat_Check(argument)) return float_value(argument);
    if (PyLong_Check(argument)) {
        auto value = integer_argument(argument);
        if (!value) return std::move(value).error();
        return static_cast<double>(*value);
    }
    return make_error("float");
}

Expected<std::int64_t> integer_kind_argument(PyObject* argument) {
    if (PyFloat_Check(argument)) {
        auto value = float_value(argument);
        if (!value) return std::move(value).error();
        return float_argument_to_int64(*value);
    }
    if (PyLong_Check(argument)) return integer_argument(argument);
    return make_error("float");
}

// Labels a plain array's values in one pass where label mode holds: equality labels are written
// while the distinct count is taken, and a third distinct count key switches to threshold mode,
// which relabels every value. Same labels as label_floating / label_integer, which take a separate
// counting pass first; here a binary column (the usual label-mode input) is read once. key_of gives
// each value's count key widened to 64 bits, which keeps the block loop vectorisable.
template <class Source, class Value, class KeyOf>
[[gnu::always_inline]] inline LabelVector label_in_one_pass(const Source& values, Value argument, KeyOf key_of) {
    const std::size_t size = values.size();
    LabelVector labels(size);
    std::size_t i = 0;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    int distinct = 0;
    // The first two distinct keys.
    for (; i < size && distinct < 2; ++i) {
        const Value value = values[i];
        const std::uint64_t key = key_of(value);
        if (distinct == 0) {
            first = key;
            distinct = 1;
        } else if (key != first) {
            second = key;
            distinct = 2;
        }
        labels[i] = value == argument ? 1 : 0;
    }
    // Then blocks without data-dependent branches, each checked for a third key at its end.
    constexpr std::size_t block = 4096;
    bool third = false;
    while (i < size && !third) {
        const std::size_t end = std::min(size, i + block);
        std::uint64_t outside = 0;
        for (; i < end; ++i) {
            const Value value = values[i];
            const std::uint64_t key = key_of(value);
            outside |= static_cast<std::uint64_t>(key != first) & static_cast<std::uint64_t>(key != second);
            labels[i] = value == argument ? 1 : 0;
        }
        third = outside != 0;
    }
    if (distinct == 2 && !third) return labels;
    for (std::size_t j = 0; j < size; ++j) labels[j] = values[j] >= argument ? 1 : 0;
    return labels;
}

// Count keys widened to 64 bits: equal keys exactly when integer_count_key / floating_count_key are
// equal. The floating one is floating_count_key's rule written inline, so the loops vectorise.
inline std::uint64_t integer_key(std::int64_t value) { return static_cast<std::uint64_t>(value) & 0xffffffffu; }
inline std::uint64_t floating_key(double value) {
    const std::int32_t key = value != value                ? 0
                             : value <= -2147483648.0      ? std::numeric_limits<std::int32_t>::min()
                             : value >= 2147483647.0       ? std::numeric_limits<std::int32_t>::max()
                                                           : static_cast<std::int32_t>(value);
    return static_cast<std::uint32_t>(key);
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

template <class Element, class Value, class KeyOf>
LabelVector label_contiguous(const DirectArray& array, Value argument, KeyOf key_of) {
    return label_in_one_pass(ContiguousValues<Element, Value>(array), argument, key_of);
}

#if defined(__x86_64__)
// The same loops compiled for AVX2, which has the 64-bit compares that the x86-64 baseline lacks.
// Labels are exact comparisons, so they do not depend on the instructions chosen.
template <class Element, class Value, class KeyOf>
[[gnu::target("avx2")]] LabelVector label_contiguous_avx2(const DirectArray& array, Value argument, KeyOf key_of) {
    return label_in_one_pass(ContiguousValues<Element, Value>(array), argument, key_of);
}
#endif

// Labels a plain array of element type Element, read as Value (int64 or double).
template <class Element, class Value, class KeyOf>
LabelVector label_elements(const DirectArray& array, Value argument, KeyOf key_of) {
    if (array.stride != static_cast<std::ptrdiff_t>(sizeof(Element))) {
        return label_in_one_pass(StridedValues<Element, Value>(array), argument, key_of);
    }
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return label_contiguous_avx2<Element>(array, argument, key_of);
#endif
    return label_contiguous<Element>(array, argument, key_of);
}

template <class Value, class KeyOf>
LabelVector label_direct(const DirectArray& array, Value argument, KeyOf key_of) {
    switch (array.type) {
        case DirectType::float64: return label_elements<double>(array, argument, key_of);
        case DirectType::float32: return label_elements<float>(array, argument, key_of);
        case DirectType::int16: return label_elements<std::int16_t>(array, argument, key_of);
        case DirectType::int32: return label_elements<std::int32_t>(array, argument, key_of);
        case DirectType::int64: break;
    }
    return label_elements<std::int64_t>(array, argument, key_of);
}

Expected<LabelVector> label_text_array(PyObject* array, PyObject* argument) {
    auto values = read_texts_by_iteration(array, item_count_hint(array));
    if (!values) return std::move(values).error();
    if (!PyUnicode_Check(argument)) return make_error("string");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(argument, &size);
    if (text == nullptr) return take_host_error();
    return label_text(*values, std::string_view(text, static_cast<std::size_t>(size)));
}

}  // namespace

Expected<LabelVector> apply_label(PyObject* array, PyObject* label_or_threshold) {
    const ElementKind kind = determine_type(array);
    if (kind == ElementKind::text) return label_text_array(array, label_or_threshold);

    // Every item is read before the argument is looked at, so a bad item wins over a bad
    // argument. Items read in place cannot fail, so only the iteration path has that order to keep.
    if (const std::optional<DirectArray> direct = direct_array(array)) {
        if (kind == ElementKind::floating) {
            auto argument = floating_argument(label_or_threshold);
            if (!argument) return std::move(argument).error();
            return label_direct(*direct, *argument, floating_key);
        }
        auto argument = integer_kind_argument(label_or_threshold);
        if (!argument) return std::move(argument).error();
        return label_direct(*direct, *argument, integer_key);
    }

    if (kind == ElementKind::floating) {
        auto values = read_doubles_by_iteration(array, item_count_hint(array));
        if (!values) return std::move(values).error();
        auto argument = floating_argument(label_or_threshold);
        if (!argument) return std::move(argument).error();
        return label_floating(*values, *argument);
    }
    auto values = read_integers_by_iteration(array, item_count_hint(array));
    if (!values) return std::move(values).error();
    auto argument = integer_kind_argument(label_or_threshold);
    if (!argument) return std::move(argument).error();
    return label_integer(*values, *argument);
}

}  // namespace quorvane
