/*
 * Turns Python arguments into C++ values and C++ results back into Python objects, and captures,
 * renders and restores pending Python exceptions. Converters towards C++ write through an output
 * parameter and return false with an exception set on refusal; those towards Python return a Ref,
 * empty with an exception set on failure. Scalars share one path: to_metric_map calls to_float32,
 * which narrows what to_double reads, so thresholds and map values follow the same rules. The one
 * piece of shared state is the NumPy API table, which to_array has ensure_numpy_api load before it
 * uses an array macro. The code calls the Python C API throughout, so the caller must hold the
 * interpreter lock.
 */
#include "binding/convert.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <variant>

#include "binding/native_fault.hpp"
#include "binding/numpy_api.hpp"

// The table NumPy's API macros index into. This module loads it itself, from the capsule, on the
// first call that checks an array; module initialisation never imports NumPy.
extern "C" {
// Null until ensure_numpy_api succeeds. NumPy's array macros read through this pointer, so using
// one earlier would dereference null.
void** QUORVANE_ARRAY_API = nullptr;
#ifdef PyArray_RUNTIME_VERSION
// NumPy 2's headers read some descriptor fields (the item size) by the NumPy version found at run
// time, which is set when the table is loaded.
int PyArray_RUNTIME_VERSION = 0;
#endif
}

namespace quorvane {

namespace py {

// PyErr_Fetch clears the error indicator and hands over three owned references, which is why they
// are stolen here. Normalising turns the value into a real exception instance, so later code can
// take its str() or its cause. With nothing pending, the three Refs are empty.
FetchedError FetchedError::fetch() noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    return FetchedError{Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
}

// PyErr_Restore takes over the references, hence release() and not get(): a Ref that still owned
// its object would drop it a second time.
void FetchedError::restore() noexcept {
    PyErr_Restore(type.release(), value.release(), traceback.release());
}

// True for classes such as KeyboardInterrupt and SystemExit, which derive from BaseException but
// not from Exception. An empty error gives false.
bool FetchedError::is_base_exception_only() const noexcept {
    return type && PyExceptionClass_Check(type.get()) &&
           !PyErr_GivenExceptionMatches(type.get(), PyExc_Exception);
}

namespace {

// A failed lookup, a name that is not a str and a name without a UTF-8 form end in the same
// placeholder. The error is cleared on that path because naming a type is itself part of building
// an error message.
std::string qualname_of_type(PyObject* type) {
    Ref name = Ref::steal(PyObject_GetAttrString(type, "__qualname__"));
    if (name && PyUnicode_Check(name.get())) {
        Py_ssize_t size = 0;
        if (const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size)) {
            return std::string(data, static_cast<std::size_t>(size));
        }
    }
    PyErr_Clear();
    return "<failed to extract type name>";
}

}  // namespace

std::string type_qualname(PyObject* object) { return type_qualname(Py_TYPE(object)); }

std::string type_qualname(PyTypeObject* type) { return qualname_of_type(reinterpret_cast<PyObject*>(type)); }

// Gives text such as "ValueError: bad input". The type name is written first, so it survives even
// if the exception's own __str__ raises; that second error is cleared and a placeholder stands for
// the message.
std::string render(const FetchedError& error) {
    std::string text = error.type ? qualname_of_type(error.type.get()) : "<failed to extract type name>";
    text += ": ";
    Ref message = Ref::steal(error.value ? PyObject_Str(error.value.get()) : nullptr);
    if (message) {
        Py_ssize_t size = 0;
        if (const char* data = PyUnicode_AsUTF8AndSize(message.get(), &size)) {
            text.append(data, static_cast<std::size_t>(size));
            return text;
        }
    }
    PyErr_Clear();
    text += "<exception str() failed>";
    return text;
}

}  // namespace py

namespace convert {

namespace {

using py::Ref;

// Room reserved up front from a size the object reports; the container still grows past it,
// so a huge or false report cannot make a call fail.
constexpr Py_ssize_t kReserveCap = Py_ssize_t{1} << 16;

// Folds a pending Python error into the message as text, as in "cannot import numpy
// (ModuleNotFoundError: ...)"; fetching it also clears the indicator before the native fault is
// raised. Steps that fail without an exception, such as the capsule type check, are reported
// alone. The constant false lets callers return this call directly.
bool numpy_api_failure(const char* step) {
    std::string text = "Failed to access NumPy array API capsule: ";
    text += step;
    if (PyErr_Occurred()) {
        py::FetchedError cause = py::FetchedError::fetch();
        text += " (" + py::render(cause) + ")";
    }
    raise_native_fault(text);
    return false;
}

}  // namespace

bool ensure_numpy_api() {
    // After the first success this is a single pointer test. A failed load stores nothing, so the
    // next call tries again from the start.
    if (QUORVANE_ARRAY_API != nullptr) return true;

    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy) return numpy_api_failure("cannot import numpy");
    Ref version = Ref::steal(PyObject_GetAttrString(numpy.get(), "__version__"));
    if (!version) return numpy_api_failure("cannot read numpy.__version__");
    Ref lib = Ref::steal(PyObject_GetAttrString(numpy.get(), "lib"));
    // A missing "lib" leaves this Ref empty too, so the one check below covers both lookups. The
    // same chaining is used for the parsed version and its major number.
    Ref version_type = Ref::steal(lib ? PyObject_GetAttrString(lib.get(), "NumpyVersion") : nullptr);
    if (!version_type) return numpy_api_failure("cannot find numpy.lib.NumpyVersion");
    Ref parsed = Ref::steal(PyObject_CallFunctionObjArgs(version_type.get(), version.get(), nullptr));
    Ref major_object = Ref::steal(parsed ? PyObject_GetAttrString(parsed.get(), "major") : nullptr);
    if (!major_object) return numpy_api_failure("cannot parse the NumPy version");
    // A negative or oversized number sets an exception, and a value that is not an int does too,
    // so PyErr_Occurred must be asked before the result is trusted.
    const unsigned long major = PyLong_AsUnsignedLong(major_object.get());
    if (PyErr_Occurred() || major > 255) return numpy_api_failure("unexpected NumPy major version");

    // NumPy 2 moved its internals from numpy.core to numpy._core, so the module that holds the
    // capsule depends on the major version: 1 selects the old path, 2 and above the new one.
    const char* core_name = major >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray";
    Ref core = Ref::steal(PyImport_ImportModule(core_name));
    if (!core) return numpy_api_failure("cannot import NumPy's multiarray module");
    Ref capsule = Ref::steal(PyObject_GetAttrString(core.get(), "_ARRAY_API"));
    if (!capsule) return numpy_api_failure("no _ARRAY_API attribute");
    if (!PyCapsule_CheckExact(capsule.get())) return numpy_api_failure("_ARRAY_API is not a capsule");
    // A capsule may legally have a null name, so null counts as failure only with an exception
    // set. PyCapsule_GetPointer demands the matching name, and passing back the one just read
    // satisfies it.
    const char* capsule_name = PyCapsule_GetName(capsule.get());
    if (capsule_name == nullptr && PyErr_Occurred()) return numpy_api_failure("unreadable capsule");
    void* table = PyCapsule_GetPointer(capsule.get(), capsule_name);
    if (table == nullptr) return numpy_api_failure("empty capsule");

    // Importing NumPy runs Python code that may have called back into this module and stored
    // the table first; the first stored value wins.
    if (QUORVANE_ARRAY_API == nullptr) {
        QUORVANE_ARRAY_API = static_cast<void**>(table);
#ifdef PyArray_RUNTIME_VERSION
        // Must come after the table is stored: PyArray_GetNDArrayCFeatureVersion is itself a macro
        // that calls through that table.
        PyArray_RUNTIME_VERSION = static_cast<int>(PyArray_GetNDArrayCFeatureVersion());
#endif
    }
    return true;
}

bool refuse(PyObject* object, const char* label) { return refuse_type(Py_TYPE(object), label); }

// Names the type by its qualified name, so a nested class reads as Outer.Inner.
// refuse_type_as_number uses tp_name instead, to match CPython's own wording.
bool refuse_type(PyTypeObject* type, const char* label) {
    std::string message = "'";
    message += py::type_qualname(type);
    message += "' object cannot be converted to '";
    message += label;
    message += "'";
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
}

// The table has to be loaded first because PyArray_Check reads NumPy's array type from it.
// Subclasses of ndarray pass. No reference is taken, so the array is valid only as long as the
// caller's object is.
bool to_array(PyObject* object, PyObject*& array) {
    if (!ensure_numpy_api()) return false;
    if (!PyArray_Check(object)) return refuse(object, kArrayLabel);
    array = object;
    return true;
}

bool to_text(PyObject* object, std::string& text) {
    if (!PyUnicode_Check(object)) return refuse(object, kTextLabel);
    Py_ssize_t size = 0;
    // The buffer belongs to the str object, so it is copied below. Using the reported size and not
    // a terminator keeps embedded NUL characters.
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) return false;  // lone surrogates: the host's encoding error
    text.assign(data, static_cast<std::size_t>(size));
    return true;
}

bool refuse_type_as_number(PyTypeObject* type) {
    const std::string_view name = type->tp_name;
    std::string message = "must be real number, not ";
    message += name.substr(0, 50);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
}

namespace {

bool refuse_as_number(PyObject* object) { return refuse_type_as_number(Py_TYPE(object)); }

// Looks on the type, not the instance, as Python does for special methods: a __float__ stored on
// one object does not make it a number.
bool type_has_float_method(PyObject* object) {
    const int found = PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__float__");
    return found == 1;
}

}  // namespace

bool to_double(PyObject* object, double& value) {
    // Reads the stored value of a float or a float subclass directly, so a subclass's own
    // __float__ is not called.
    if (PyFloat_Check(object)) {
        value = PyFloat_AS_DOUBLE(object);
        return true;
    }
    // Text is never a number, even where a NumPy scalar type offers __float__.
    if (PyUnicode_Check(object) || PyBytes_Check(object)) return refuse_as_number(object);
    // Exact ints skip the attribute lookup. Bools and other int subclasses inherit __float__ from
    // int and take this branch as well, so True gives 1.0.
    if (PyLong_CheckExact(object) || type_has_float_method(object)) {
        value = PyFloat_AsDouble(object);
        // -1.0 is both a legal value and the error signal, so the exception state decides. An int
        // too large for a double, such as 2**1024, fails here with OverflowError.
        return !(value == -1.0 && PyErr_Occurred());
    }
    // Reached by objects without __float__. Those offering __index__ are converted to an int first
    // and then to a double; the rest are refused.
    if (!PyIndex_Check(object)) return refuse_as_number(object);
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return false;
    value = PyLong_AsDouble(index.get());
    return !(value == -1.0 && PyErr_Occurred());
}

bool to_row_position(PyObject* object, std::uint64_t& position) {
    // bool is a subclass of int and would otherwise pass as 0 or 1. Floats have no __index__, so
    // 3.0 is refused as well.
    if (PyBool_Check(object) || !PyIndex_Check(object)) return refuse(object, "int");
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return false;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // The error signal has the same bits as 2**64 - 1, which is a valid position, so it counts as
    // failure only with an exception set. A negative or larger int gives OverflowError, replaced
    // here by a ValueError that states the range.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, "a row position (first_row) must be an int from 0 to 2**64 - 1");
        return false;
    }
    position = value;
    return true;
}

bool to_float32(PyObject* object, float& value) {
    double wide = 0.0;
    if (!to_double(object, wide)) return false;
    // Rounds to single precision: 0.1 given from Python comes back through from_metric_map as
    // about 0.100000001.
    value = static_cast<float>(wide);
    return true;
}

// On failure the map may already hold some entries, so the caller must discard it when this
// returns false.
bool to_metric_map(PyObject* object, MetricMap& map) {
    if (!PyDict_Check(object)) return refuse(object, kDictLabel);
    const Py_ssize_t size = PyDict_Size(object);
    map.reserve(static_cast<std::size_t>(std::min(size, kReserveCap)));

    // Walk a snapshot of the entries: a value's own __float__ may change the dict, and the
    // walk must notice that instead of reading freed entries.
    Ref items = Ref::steal(PyDict_Items(object));
    if (!items) return false;
    const Py_ssize_t count = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GetItem(items.get(), i);  // borrowed (key, value) tuple
        PyObject* key = PyTuple_GetItem(item, 0);
        std::string text;
        if (!to_text(key, text)) return false;
        // Reads the value from the live dict, not from the snapshot, and takes its own reference:
        // the conversion below may run code that removes the entry, which could otherwise free the
        // object in use. A null without an exception means that an earlier conversion removed this
        // key.
        Ref value = Ref::borrow(PyDict_GetItemWithError(object, key));
        if (!value) {
            if (!PyErr_Occurred()) raise_native_fault("dictionary keys changed during iteration");
            return false;
        }
        float number = 0.0f;
        if (!to_float32(value.get(), number)) return false;
        // Only a value's own conversion runs Python code, so this is where the dict can change.
        if (PyDict_Size(object) != size) {
            raise_native_fault("dictionary changed size during iteration");
            return false;
        }
        // Assigning and not just inserting lets the last entry win if two keys, such as str
        // subclasses with their own equality, carry the same text.
        map.insert_or_assign(std::move(text), number);
    }
    // A value's conversion may also have removed an entry already taken and added another in its
    // place: the size is the same, but the walk no longer matches the dict.
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* key = PyTuple_GetItem(PyList_GetItem(items.get(), i), 0);
        // Example: from {"a", "b"}, converting b's value deletes "a" and adds "c". The size stays
        // 2, but this lookup of "a" finds nothing and the call fails.
        if (PyDict_GetItemWithError(object, key) == nullptr) {
            if (!PyErr_Occurred()) raise_native_fault("dictionary keys changed during iteration");
            return false;
        }
    }
    return true;
}

bool to_text_vector(PyObject* object, std::vector<std::string>& texts) {
    // A str is itself a sequence of one-character strs, so without this test "auc" would be taken
    // as the names "a", "u" and "c".
    if (PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError,
                        "a str is not accepted as a sequence of str; pass a list of names");
        return false;
    }
    if (!PySequence_Check(object)) return refuse(object, kSequenceLabel);
    const Py_ssize_t reported = PySequence_Size(object);
    // The size is only a hint for reserving memory. If __len__ fails, its error is dropped and the
    // iteration decides whether the object is usable.
    if (reported < 0) {
        PyErr_Clear();
    } else {
        texts.reserve(static_cast<std::size_t>(std::min(reported, kReserveCap)));
    }
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) return false;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        std::string text;
        if (!to_text(item.get(), text)) return false;
        texts.push_back(std::move(text));
    }
    // PyIter_Next returns null both at the end and on error, so only the exception state tells a
    // finished list from a broken one. Order and duplicates are kept as given.
    return !PyErr_Occurred();
}

py::Ref from_metric_map(const MetricMap& map) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return dict;
    for (const auto& [key, value] : map) {
        Ref name = Ref::steal(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
        Ref number = Ref::steal(PyFloat_FromDouble(static_cast<double>(value)));
        // PyDict_SetItem takes its own references, so name and number still drop theirs at the end
        // of each round. Giving up midway also frees the partly built dict.
        if (!name || !number || PyDict_SetItem(dict.get(), name.get(), number.get()) < 0) return Ref();
    }
    return dict;
}

// Entries are inserted in the order of the fields, and a Python dict keeps that order for the
// caller.
py::Ref from_record_fields(const RecordFields& fields) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return dict;
    for (const RecordField& field : fields) {
        Ref name = Ref::steal(PyUnicode_FromStringAndSize(field.name.data(), static_cast<Py_ssize_t>(field.name.size())));
        // The last branch takes whatever is neither uint64 nor float and reads it as text through
        // data() and size(). A new alternative without those members would not compile until it
        // has its own branch.
        Ref value = std::visit(
            [](const auto& held) {
                using Held = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<Held, std::uint64_t>) {
                    return Ref::steal(PyLong_FromUnsignedLongLong(held));
                } else if constexpr (std::is_same_v<Held, float>) {
                    return Ref::steal(PyFloat_FromDouble(static_cast<double>(held)));
                } else {
                    return Ref::steal(PyUnicode_FromStringAndSize(held.data(), static_cast<Py_ssize_t>(held.size())));
                }
            },
            field.value);
        if (!name || !value || PyDict_SetItem(dict.get(), name.get(), value.get()) < 0) return Ref();
    }
    return dict;
}

// The bytes must be valid UTF-8; otherwise the result is an empty Ref with UnicodeDecodeError set.
py::Ref from_text(const std::string& text) {
    return Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

bool to_bytes(PyObject* object, std::string& bytes) {
    if (!PyBytes_Check(object)) return refuse(object, kBytesLabel);
    char* data = nullptr;
    Py_ssize_t size = 0;
    // Asking for the size permits NUL bytes inside the data; with a null size pointer,
    // PyBytes_AsStringAndSize would reject them.
    if (PyBytes_AsStringAndSize(object, &data, &size) < 0) return false;
    bytes.assign(data, static_cast<std::size_t>(size));
    return true;
}

py::Ref from_bytes(const std::string& bytes) {
    return Ref::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

}  // namespace convert
}  // namespace quorvane
