/*
 * Turns a tree of Python values into JSON text, or answers None when some part of it is of a form
 * left to json.dumps. json_text checks the indent and starts write at depth 0; write picks a
 * branch by type and calls itself for dict values and sequence items, taking the bytes of strings
 * and keys from text_of. One json::Writer collects the output of the whole recursion. A false at
 * any depth stops every level above it, and the partial text is dropped. False must leave no
 * Python exception pending, because json_text then returns None as an ordinary result.
 */
#include "binding/json_functions.hpp"

#include <cstdint>
#include <string_view>

#include "binding/arguments.hpp"
#include "binding/py.hpp"
#include "core/json/json_text.hpp"

namespace quorvane::json_functions {

namespace {

using arguments::object_at;
using arguments::position_at;

// The outermost value has depth 0, so a number inside 200 nested lists is still written and one
// inside 201 is not. The limit also ends the descent into a list that contains itself, which would
// otherwise exhaust the C stack.
constexpr int kDeepest = 200;

// The view points into the UTF-8 buffer that the str object keeps, so it is valid only while that
// object lives. The explicit size keeps embedded null characters.
bool text_of(PyObject* object, std::string_view& text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) {  // a lone surrogate: json.dumps writes it
        // The failed encoding has set UnicodeEncodeError; left pending, it would clash with the
        // None returned later.
        PyErr_Clear();
        return false;
    }
    text = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

// Writes `value`; false for a value json.dumps writes otherwise (or refuses), with no exception set.
bool write(json::Writer& out, PyObject* value, int depth) {
    if (depth > kDeepest) return false;
    // These are singletons, so comparing pointers is enough. The booleans need their own branch
    // because bool is a subclass of int, which the exact int test further down turns away.
    if (value == Py_None) {
        out.null();
    } else if (value == Py_True || value == Py_False) {
        out.boolean(value == Py_True);
    } else if (PyFloat_Check(value)) {  // a subclass too: json.dumps writes float.__repr__ of its value
        out.number(PyFloat_AsDouble(value));
    } else if (PyLong_CheckExact(value)) {
        int overflow = 0;
        // Overflow is reported through the flag, with -1 returned and no exception set; -1 is also
        // a valid number, so only the flag can tell. 9223372036854775807 fits and takes the short
        // path, 9223372036854775808 does not.
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow == 0) {
            out.integer(number);
        } else {
            // Larger integers go through their decimal text. The conversion can itself fail, since
            // Python may limit the digits of an int turned into str, and the value is then
            // refused. `digits` has to outlive `text`, which views its buffer.
            py::Ref digits = py::Ref::steal(PyObject_Str(value));
            std::string_view text;
            if (!digits || !text_of(digits.get(), text)) {
                PyErr_Clear();
                return false;
            }
            out.integer_text(text);
        }
    } else if (PyUnicode_CheckExact(value)) {
        std::string_view text;
        if (!text_of(value, text)) return false;
        out.string(text);
    } else if (PyDict_CheckExact(value)) {
        out.begin_object();
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* item = nullptr;
        // PyDict_Next walks in insertion order, the order json.dumps keeps by default, and lends
        // key and item without giving a reference. `position` must start at 0 and is not an index.
        while (PyDict_Next(value, &position, &key, &item)) {
            std::string_view text;
            if (!PyUnicode_CheckExact(key) || !text_of(key, text)) return false;  // json.dumps converts other keys
            out.key(text);
            if (!write(out, item, depth + 1)) return false;
        }
        out.end_object();
    } else if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
        const bool list = PyList_CheckExact(value);
        out.begin_array();
        // Lists and tuples both become JSON arrays, but their storage differs, so the unchecked
        // size and item macros must match the actual type.
        for (Py_ssize_t i = 0; i < (list ? PyList_GET_SIZE(value) : PyTuple_GET_SIZE(value)); ++i) {
            if (!write(out, list ? PyList_GET_ITEM(value, i) : PyTuple_GET_ITEM(value, i), depth + 1)) return false;
        }
        out.end_array();
    } else {
        // Subclasses of dict, list, tuple, str and int end here too, as the tests above are exact
        // for those types.
        return false;
    }
    return true;
}

}  // namespace

Expected<Result> json_text(Arguments& arguments) {
    const std::uint64_t indent = position_at(arguments, 1);
    // Checked before the cast below, as a 64-bit position could otherwise change its value on
    // becoming an int. This is an error (ValueError by the table row), unlike an unsupported
    // value, which gives None.
    if (indent > 64) return make_usage_error("indent must be at most 64");
    json::Writer out(static_cast<int>(indent));
    if (!write(out, object_at(arguments, 0), 0)) return Result(py::Ref::borrow(Py_None));
    return Result(out.text());
}

}  // namespace quorvane::json_functions
