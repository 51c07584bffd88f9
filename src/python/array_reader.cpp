/*
 * Gets values out of a NumPy array in two ways: direct_array describes memory that can be read in
 * place, while the iteration readers pull one Python object per item through a shared loop. The
 * element kind comes from the descriptor alone, separately from both. Python exceptions become
 * error values in take_host_error, which must run while the exception is still set.
 */
#include "python/array_reader.hpp"

#include <algorithm>
#include <limits>

#include "python/convert.hpp"
#include "python/numpy_api.hpp"

namespace quorvane {

namespace {

using py::Ref;

// Capacity reserved before reading at most; vectors grow past it. A broadcast view can report a
// shape far larger than memory, and the reservation alone must never fail a call.
constexpr std::size_t kReserveCap = std::size_t{1} << 24;

// PyArray_EquivTypes also matches distinct type numbers with the same layout. The descriptor
// obtained here is a new reference, hence the decrement; failing to get one counts as no match.
bool equivalent_to(PyArray_Descr* descr, int type_number) {
    PyArray_Descr* other = PyArray_DescrFromType(type_number);
    if (other == nullptr) {
        PyErr_Clear();
        return false;
    }
    const bool same = descr == other || PyArray_EquivTypes(descr, other);
    Py_DECREF(other);
    return same;
}

template <class Value, class ReadItem>
Expected<std::vector<Value>> read_by_iteration(PyObject* array, std::size_t reserve_hint, ReadItem read_item) {
    Ref iterator = Ref::steal(PyObject_GetIter(array));
    if (!iterator) return take_host_error();
    std::vector<Value> values;
    values.reserve(std::min(reserve_hint, kReserveCap));
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        Value value{};
        if (!read_item(item.get(), value)) return take_host_error();
        values.push_back(std::move(value));
    }
    // PyIter_Next returns null both at the end and on an exception, so without this test a failed
    // iteration would pass as a shorter array.
    if (PyErr_Occurred()) return take_host_error();
    return values;
}

}  // namespace

ElementKind determine_type(PyObject* array) {
    PyArray_Descr* descr = PyArray_DESCR(reinterpret_cast<PyArrayObject*>(array));
    if (equivalent_to(descr, NPY_DOUBLE) || equivalent_to(descr, NPY_FLOAT)) return ElementKind::floating;
    if (equivalent_to(descr, NPY_INT) || equivalent_to(descr, NPY_LONG) || equivalent_to(descr, NPY_SHORT)) {
        return ElementKind::integer;
    }
    // Whatever matched nothing above lands here, bool and unsigned integers included.
    return ElementKind::text;
}

// The result borrows the array's memory without holding a reference, so the array must outlive it.
// The stride is in bytes and is negative for a reversed slice.
std::optional<DirectArray> direct_array(PyObject* object) {
    if (!PyArray_CheckExact(object)) return std::nullopt;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 1 || !PyArray_ISNOTSWAPPED(array)) return std::nullopt;
    DirectType type;
    switch (PyArray_DESCR(array)->type_num) {
        case NPY_DOUBLE: type = DirectType::float64; break;
        case NPY_FLOAT: type = DirectType::float32; break;
        case NPY_SHORT: type = DirectType::int16; break;
        case NPY_INT: type = DirectType::int32; break;
        case NPY_LONG:
        case NPY_LONGLONG: type = DirectType::int64; break;
        default: return std::nullopt;
    }
    return DirectArray{static_cast<const char*>(PyArray_DATA(array)),
                       static_cast<std::size_t>(PyArray_DIM(array, 0)),
                       static_cast<std::ptrdiff_t>(PyArray_STRIDE(array, 0)), type};
}

ErrorValue take_host_error() {
    py::FetchedError error = py::FetchedError::fetch();
    if (!error.type) return ErrorValue{"an array could not be read", ErrorClass::operation};
    // Exceptions such as KeyboardInterrupt are set again for the interpreter instead of being
    // turned into text.
    if (error.is_base_exception_only()) {
        error.restore();
        return ErrorValue{{}, ErrorClass::pending_exception};
    }
    return make_error(py::render(error));
}

std::size_t item_count_hint(PyObject* object) {
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    std::size_t product = 1;
    for (int axis = 0; axis < PyArray_NDIM(array); ++axis) {
        const auto extent = static_cast<std::size_t>(PyArray_DIM(array, axis));
        // Dividing detects overflow before the multiplication; a zero extent skips the division
        // and makes the product 0. Shape (3, 4) goes 1, 3, 12.
        if (extent != 0 && product > std::numeric_limits<std::size_t>::max() / extent) {
            return std::numeric_limits<std::size_t>::max();
        }
        product *= extent;
    }
    return product;
}

Expected<std::vector<double>> read_doubles_by_iteration(PyObject* array, std::size_t reserve_hint) {
    return read_by_iteration<double>(array, reserve_hint, convert::to_double);
}

Expected<std::vector<std::int64_t>> read_integers_by_iteration(PyObject* array, std::size_t reserve_hint) {
    return read_by_iteration<std::int64_t>(array, reserve_hint, [](PyObject* item, std::int64_t& value) {
        const long long number = PyLong_AsLongLong(item);
        value = static_cast<std::int64_t>(number);
        // -1 is both a legal item and the failure return, so the error indicator decides.
        return !(number == -1 && PyErr_Occurred());
    });
}

Expected<std::vector<std::string>> read_texts_by_iteration(PyObject* array, std::size_t reserve_hint) {
    return read_by_iteration<std::string>(array, reserve_hint, convert::to_text);
}

Expected<std::vector<float>> read_floats_by_iteration(PyObject* array) {
    Py_ssize_t hint = PyObject_LengthHint(array, 0);
    if (hint < 0) {
        // Left set, this exception would look like a failed read to the check after the loop.
        PyErr_Clear();
        hint = 0;
    }
    return read_by_iteration<float>(array, static_cast<std::size_t>(hint), [](PyObject* item, float& value) {
        double wide = 0.0;
        if (!convert::to_double(item, wide)) return false;
        // Narrowing from double rounds: 16777217 becomes 16777216.
        value = static_cast<float>(wide);
        return true;
    });
}

}  // namespace quorvane
