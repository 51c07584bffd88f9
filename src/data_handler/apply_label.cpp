#include "data_handler/apply_label.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// A float subclass counts by the float's own value, never by its __float__ (which PyPy's float
// conversion would call).
double float_value(PyObject* argument) { return PyFloat_AS_DOUBLE(argument); }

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
    if (PyFloat_Check(argument)) return float_argument_to_int64(float_value(argument));
    if (PyLong_Check(argument)) return integer_argument(argument);
    return make_error("float");
}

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
            return label_direct(*direct, *argument);
        }
        auto argument = integer_kind_argument(label_or_threshold);
        if (!argument) return std::move(argument).error();
        return label_direct(*direct, *argument);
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
