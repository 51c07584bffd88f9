// Views over the memory of a plain one-dimensional numeric array, as the array readers find it.
// Pure C++ (no interpreter types), so the metric kernels can be written against these views and
// tested without Python. Used by the array readers, labelling and the performance kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvane {

// The numeric element types a plain array can be read in place from.
enum class DirectType { float64, float32, int16, int32, int64 };

// Elements `data + i * stride` for i < size, native byte order, of element type `type`.
struct DirectArray {
    const char* data;
    std::size_t size;
    std::ptrdiff_t stride;  // bytes; may be negative or zero (broadcast)
    DirectType type;
};

// An indexable view over a DirectArray's elements of type Element, each converted to Value the way
// the interpreter's number protocol would (an int64 item reaches a float through a double, and
// rounds twice on the way). memcpy keeps unaligned views well-defined and compiles to plain loads.
template <class Element, class Value>
class StridedValues {
public:
    using value_type = Value;
    using element_type = Element;

    explicit StridedValues(const DirectArray& array) noexcept
        : data_(array.data), size_(array.size), stride_(array.stride) {}
    std::size_t size() const noexcept { return size_; }
    // The elements' bytes when they lie next to each other (a contiguous array), else null.
    const char* contiguous_elements() const noexcept { return stride_ == sizeof(Element) ? data_ : nullptr; }
    Value operator[](std::size_t index) const noexcept {
        Element element;
        std::memcpy(&element, data_ + static_cast<std::ptrdiff_t>(index) * stride_, sizeof element);
        return static_cast<Value>(element);
    }

private:
    const char* data_;
    std::size_t size_;
    std::ptrdiff_t stride_;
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

}  // namespace quorvane
