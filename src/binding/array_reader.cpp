#include "binding/array_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "binding/convert.hpp"
#include "binding/numpy_api.hpp"

namespace quorvane {

namespace {

using py::Ref;

// Capacity reserved before reading at most; vectors grow past it. A broadcast view can report a
// shape far larger than memory, and the reservation alone must never fail a call.
constexpr std::size_t kReserveCap = std::size_t{1} << 24;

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

// Whether `object` is walked through its item pointers: a one-dimensional, exactly-numpy.ndarray
// object array, whose iteration yields the objects stored in it.
bool is_object_vector(PyObject* object) {
    if (!PyArray_CheckExact(object)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    return PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_OBJECT;
}

// Item `index` of an object vector as its iteration would yield it, or null at the end (with an
// exception set when the host raised). The array is looked at afresh for every item, as iteration
// does, since an item's own conversion may run code that changes it: while it is still a
// one-dimensional object array the item is the stored object (None for an empty slot); should it
// have been reshaped, the host's item access gives it.
Ref object_vector_item(PyObject* object, Py_ssize_t index) {
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_OBJECT) {
        if (index >= PyArray_DIM(array, 0)) return {};
        PyObject* stored = nullptr;
        std::memcpy(&stored, PyArray_BYTES(array) + index * PyArray_STRIDE(array, 0), sizeof stored);
        return Ref::borrow(stored != nullptr ? stored : Py_None);
    }
    Ref item = Ref::steal(PySequence_GetItem(object, index));
    if (!item && (PyErr_ExceptionMatches(PyExc_IndexError) || PyErr_ExceptionMatches(PyExc_StopIteration))) {
        PyErr_Clear();
    }
    return item;
}

template <class Value, class ReadItem>
Expected<std::vector<Value>> read_items(PyObject* array, std::size_t reserve_hint, ReadItem read_item) {
    std::vector<Value> values;
    auto add = [&](PyObject* item) {
        Value value{};
        if (!read_item(item, value)) return false;
        values.push_back(std::move(value));
        return true;
    };
    if (is_object_vector(array)) {
        values.reserve(std::min(reserve_hint, kReserveCap));
        for (Py_ssize_t index = 0;; ++index) {
            Ref item = object_vector_item(array, index);
            if (!item) break;
            if (!add(item.get())) return take_host_error();
        }
    } else {
        Ref iterator = Ref::steal(PyObject_GetIter(array));
        if (!iterator) return take_host_error();
        values.reserve(std::min(reserve_hint, kReserveCap));
        while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
            if (!add(item.get())) return take_host_error();
        }
    }
    if (PyErr_Occurred()) return take_host_error();
    return values;
}

// Whether iterating the array gives numpy.ndarray's own items: it is one, or a subclass that keeps
// ndarray's __iter__ and __getitem__ (a plain view class). Subclasses that change item access
// (numpy.char.chararray strips its items, numpy.ma masks them) are read through it.
bool iterates_as_ndarray(PyObject* object) {
    if (PyArray_CheckExact(object)) return true;
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    auto* ndarray = reinterpret_cast<PyObject*>(&PyArray_Type);
    for (const char* name : {"__iter__", "__getitem__"}) {
        const Ref own = Ref::steal(PyObject_GetAttrString(type, name));
        const Ref inherited = Ref::steal(PyObject_GetAttrString(ndarray, name));
        if (!own || !inherited) {
            PyErr_Clear();  // the reading by iteration meets the same lookup and reports it
            return false;
        }
        if (own.get() != inherited.get()) return false;
    }
    return true;
}

// The memory of a one-dimensional array of `str` (either byte order) or `bytes` whose iteration is
// ndarray's own; nothing for any other array. Read by iteration, each item would be a numpy.str_,
// which PyPy never frees, so a subclass view of such an array is read in place too.
std::optional<TextArray> text_view(PyObject* object) {
    if (!PyArray_Check(object)) return std::nullopt;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 1) return std::nullopt;
    TextEncoding encoding;
    switch (PyArray_TYPE(array)) {
        case NPY_UNICODE:
            encoding = PyArray_ISNOTSWAPPED(array) ? TextEncoding::ucs4 : TextEncoding::ucs4_swapped;
            break;
        case NPY_STRING: encoding = TextEncoding::bytes; break;
        default: return std::nullopt;
    }
    if (!iterates_as_ndarray(object)) return std::nullopt;
    return TextArray{static_cast<const char*>(PyArray_DATA(array)), static_cast<std::size_t>(PyArray_DIM(array, 0)),
                     static_cast<std::ptrdiff_t>(PyArray_STRIDE(array, 0)),
                     static_cast<std::size_t>(PyArray_ITEMSIZE(array)), encoding};
}

// The type of the array's items (numpy.str_, numpy.bytes_), which the refusals name.
PyTypeObject* item_type(PyObject* array) { return PyArray_DESCR(reinterpret_cast<PyArrayObject*>(array))->typeobj; }

}  // namespace

ElementKind determine_type(PyObject* array) {
    PyArray_Descr* descr = PyArray_DESCR(reinterpret_cast<PyArrayObject*>(array));
    if (equivalent_to(descr, NPY_DOUBLE) || equivalent_to(descr, NPY_FLOAT)) return ElementKind::floating;
    if (equivalent_to(descr, NPY_INT) || equivalent_to(descr, NPY_LONG) || equivalent_to(descr, NPY_SHORT)) {
        return ElementKind::integer;
    }
    return ElementKind::text;
}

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
        if (extent != 0 && product > std::numeric_limits<std::size_t>::max() / extent) {
            return std::numeric_limits<std::size_t>::max();
        }
        product *= extent;
    }
    return product;
}

Expected<std::vector<double>> read_doubles(PyObject* array, std::size_t reserve_hint) {
    return read_items<double>(array, reserve_hint, convert::to_double);
}

Expected<std::vector<std::int64_t>> read_integers(PyObject* array, std::size_t reserve_hint) {
    return read_items<std::int64_t>(array, reserve_hint, [](PyObject* item, std::int64_t& value) {
        const long long number = PyLong_AsLongLong(item);
        value = static_cast<std::int64_t>(number);
        return !(number == -1 && PyErr_Occurred());
    });
}

Expected<std::vector<std::string>> read_texts(PyObject* array, std::size_t reserve_hint) {
    return read_items<std::string>(array, reserve_hint, convert::to_text);
}

Expected<std::vector<float>> read_floats(PyObject* array) {
    Py_ssize_t hint = PyObject_LengthHint(array, 0);
    if (hint < 0) {
        PyErr_Clear();
        hint = 0;
    }
    return read_items<float>(array, static_cast<std::size_t>(hint), [](PyObject* item, float& value) {
        double wide = 0.0;
        if (!convert::to_double(item, wide)) return false;
        value = static_cast<float>(wide);
        return true;
    });
}

namespace {

// Item `index` of a str array as a str, made as NumPy makes its items (the units in native order up
// to the trailing NULs, through PyUnicode_FromKindAndData) but without the numpy.str_ around it,
// which PyPy never frees. Null with the interpreter's error when it cannot be made (a unit beyond
// U+10FFFF).
Ref make_text_item(const TextArray& view, std::size_t index) {
    const std::u32string units = item_units(view, index);
    return Ref::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, units.data(), static_cast<Py_ssize_t>(units.size())));
}

}  // namespace

Expected<std::optional<TextArray>> read_text_array(PyObject* array) {
    const std::optional<TextArray> view = text_view(array);
    if (!view || view->size == 0) return view;
    if (view->encoding == TextEncoding::bytes) {
        // Its items are numpy.bytes_, which the text reading refuses at the first.
        convert::refuse_type(item_type(array), convert::kTextLabel);
        return take_host_error();
    }
    const std::optional<std::size_t> unreadable = first_item_without_utf8(*view);
    if (!unreadable) return view;
    // Every item before it has a text; this one gets the interpreter's own error for it, from
    // making it or from encoding it (whose wording differs between interpreters).
    Ref item = make_text_item(*view, *unreadable);
    std::string text;
    if (!item || !convert::to_text(item.get(), text)) return take_host_error();
    return std::optional<TextArray>{};  // the interpreter gave it a text after all: read every item
}

std::optional<Expected<std::vector<float>>> read_text_array_as_floats(PyObject* array) {
    const std::optional<TextArray> view = text_view(array);
    if (!view) return std::nullopt;
    if (view->size == 0) return Expected<std::vector<float>>(std::vector<float>{});
    // Iteration stops at the first item, which is text and so no number, unless it cannot even be
    // made.
    if (holds_code_points(view->encoding) && !within_code_point_range(item_units(*view, 0))) {
        if (!make_text_item(*view, 0)) return Expected<std::vector<float>>(take_host_error());
        return std::nullopt;  // the interpreter made it after all: let it read the array
    }
    convert::refuse_type_as_number(item_type(array));
    return Expected<std::vector<float>>(take_host_error());
}

}  // namespace quorvane
