/*
 * Turns a Python array and its label or threshold into C++ values for the core. The column is read
 * first, and its element kind then picks the conversion of the argument, so the int 3 becomes a
 * double beside a float column, a 64-bit integer beside an integer one, and an error beside text.
 * Failures travel back as error values, and a pending Python exception is taken out of the
 * interpreter where it occurs.
 */
#include "binding/label_columns.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "binding/array_reader.hpp"
#include "binding/arrow_reader.hpp"
#include "core/columns/labelling.hpp"

namespace quorvane {

namespace {

// An int argument outside the 64-bit range is the host's OverflowError, rendered.
Expected<std::int64_t> integer_argument(PyObject* argument) {
    const long long value = PyLong_AsLongLong(argument);
    // -1 is both a legal result and the failure signal, so the pending exception tells them apart:
    // an argument of -1 passes through, while 2**63 overflows and becomes an error value.
    if (value == -1 && PyErr_Occurred()) return take_host_error();
    return static_cast<std::int64_t>(value);
}

// A float subclass counts by the float's own value, never by its __float__ (which PyPy's float
// conversion would call).
double float_value(PyObject* argument) { return PyFloat_AS_DOUBLE(argument); }

Expected<double> floating_argument(PyObject* argument) {
    if (PyFloat_Check(argument)) return float_value(argument);
    // bool is a subclass of int, so True passes as 1.0. An int must fit 64 bits even though a
    // double could hold a larger one.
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

Expected<LabelArgument> text_argument(PyObject* argument) {
    if (!PyUnicode_Check(argument)) return make_error("string");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(argument, &size);
    if (text == nullptr) return take_host_error();
    // The UTF-8 buffer belongs to the str object, so the text is copied; passing the size keeps
    // embedded NUL characters.
    return LabelArgument(std::string(text, static_cast<std::size_t>(size)));
}

}  // namespace

Expected<LabelColumn> read_label_column(PyObject* array) {
    if (exports_arrow(array)) {
        auto arrow = read_arrow_complete(array);
        if (!arrow) return std::move(arrow).error();
        return LabelColumn{arrow->kind, std::move(arrow->column)};
    }
    const ElementKind kind = determine_type(array);
    if (kind == ElementKind::text) {
        // Plain str arrays are labelled in place: no item objects, which PyPy never frees.
        auto in_place = read_text_array(array);
        if (!in_place) return std::move(in_place).error();
        // An empty optional is not a failure: it sends the array on to the item-by-item path
        // below.
        if (*in_place) return LabelColumn{kind, **in_place};
        auto texts = read_texts(array, item_count_hint(array));
        if (!texts) return std::move(texts).error();
        return LabelColumn{kind, std::move(texts).value()};
    }
    // Items read in place cannot fail; the iteration path stops at the first that does.
    if (const std::optional<DirectArray> direct = direct_array(array)) return LabelColumn{kind, *direct};
    if (kind == ElementKind::floating) {
        auto values = read_doubles(array, item_count_hint(array));
        if (!values) return std::move(values).error();
        return LabelColumn{kind, std::move(values).value()};
    }
    auto values = read_integers(array, item_count_hint(array));
    if (!values) return std::move(values).error();
    return LabelColumn{kind, std::move(values).value()};
}

Expected<LabelArgument> label_argument(PyObject* argument, ElementKind kind) {
    switch (kind) {
        case ElementKind::text: return text_argument(argument);
        case ElementKind::floating: {
            auto value = floating_argument(argument);
            if (!value) return std::move(value).error();
            return LabelArgument(*value);
        }
        // Leaves the switch for the integer conversion at the end of the function.
        case ElementKind::integer: break;
    }
    auto value = integer_kind_argument(argument);
    if (!value) return std::move(value).error();
    return LabelArgument(*value);
}

Expected<LabelInput> read_label_input(PyObject* array, PyObject* label_or_threshold) {
    auto column = read_label_column(array);
    if (!column) return std::move(column).error();
    auto argument = label_argument(label_or_threshold, column->kind);
    if (!argument) return std::move(argument).error();
    return LabelInput{std::move(*column), std::move(*argument), std::nullopt};
}

}  // namespace quorvane
