// Array readers: element kinds from NumPy's descriptors, and item values either straight from a
// plain array's memory or through the interpreter's iteration protocol. Used by labelling and by
// PerfEntry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "data_handler/element_kind.hpp"
#include "error_value.hpp"
#include "py.hpp"

namespace quorvane {

// Classifies the declared element type; never reads an element. Needs the NumPy API table,
// which the array converter has loaded before any operation runs.
ElementKind determine_type(PyObject* array);

// The numeric element types a plain array can be read in place from.
enum class DirectType { float64, float32, int16, int32, int64 };

// A one-dimensional, exactly-numpy.ndarray, native-byte-order array of one of the five numeric
// element types. Items read from here are bit-identical to what iteration would give, so such
// arrays skip the per-item interpreter calls.
struct DirectArray {
    const char* data;
    std::size_t size;
    std::ptrdiff_t stride;  // bytes; may be negative or zero (broadcast)
    DirectType type;
};

std::optional<DirectArray> direct_array(PyObject* array);

// An indexable view over a DirectArray's elements of type Element, each converted to Value the way
// the interpreter's number protocol would. memcpy keeps unaligned views well-defined.
template <class Element, class Value>
class StridedValues {
public:
    explicit StridedValues(const DirectArray& array) : array_(array) {}
    std::size_t size() const noexcept { return array_.size; }
    Value operator[](std::size_t index) const noexcept {
        Element element;
        std::memcpy(&element, array_.data + static_cast<std::ptrdiff_t>(index) * array_.stride, sizeof element);
        return static_cast<Value>(element);
    }

private:
    DirectArray array_;
};

// Calls visitor(StridedValues<Element, Value>) with the element type of `array`.
template <class Value, class Visitor>
decltype(auto) visit_direct(const DirectArray& array, Visitor&& visitor) {
    switch (array.type) {
        case DirectType::float64: return visitor(StridedValues<double, Value>(array));
        case DirectType::float32: return visitor(StridedValues<float, Value>(array));
        case DirectType::int16: return visitor(StridedValues<std::int16_t, Value>(array));
        case DirectType::int32: return visitor(StridedValues<std::int32_t, Value>(array));
        case DirectType::int64: break;
    }
    return visitor(StridedValues<std::int64_t, Value>(array));
}

// The error value for the exception the interpreter has just raised: its rendered text, or, for
// exceptions that are not Exception subclasses, the exception itself left set to propagate.
ErrorValue take_host_error();

// Iteration-protocol readers: one interpreter object per item, first failure ends the read.
// `reserve_hint` is only a capacity hint and is capped.
Expected<std::vector<double>> read_doubles_by_iteration(PyObject* array, std::size_t reserve_hint);
Expected<std::vector<std::int64_t>> read_integers_by_iteration(PyObject* array, std::size_t reserve_hint);
Expected<std::vector<std::string>> read_texts_by_iteration(PyObject* array, std::size_t reserve_hint);
Expected<std::vector<float>> read_floats_by_iteration(PyObject* array);

// The product of the array's dimensions (1 for zero dimensions), saturating instead of overflowing.
std::size_t item_count_hint(PyObject* array);

}  // namespace quorvane
