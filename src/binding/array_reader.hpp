// Array readers: element kinds from NumPy's descriptors, and item values either straight from a
// plain array's memory, through an object array's item pointers, or through the interpreter's
// iteration protocol. Used by the label columns and the number columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/columns/element_kind.hpp"
#include "core/columns/strided_values.hpp"
#include "core/columns/text_array.hpp"
#include "core/error_value.hpp"
#include "binding/py.hpp"

namespace quorvane {

// Classifies the declared element type; never reads an element. Needs the NumPy API table,
// which the array converter has loaded before any operation runs.
ElementKind determine_type(PyObject* array);

// The array's memory when it is a one-dimensional, exactly-numpy.ndarray, native-byte-order array of
// one of the five numeric element types; otherwise nothing. Items read from there are bit-identical
// to what iteration would give, so such arrays skip the per-item interpreter calls.
std::optional<DirectArray> direct_array(PyObject* array);

// The error value for the exception the interpreter has just raised: its rendered text, or, for
// exceptions that are not Exception subclasses, the exception itself left set to propagate.
ErrorValue take_host_error();

// Item-by-item readers: one interpreter object per item, first failure ends the read. A
// one-dimensional, exactly-numpy.ndarray object array is walked through its item pointers (the
// very objects its iteration yields, with none created); anything else through the iteration
// protocol. `reserve_hint` is only a capacity hint and is capped.
Expected<std::vector<double>> read_doubles(PyObject* array, std::size_t reserve_hint);
Expected<std::vector<std::int64_t>> read_integers(PyObject* array, std::size_t reserve_hint);
Expected<std::vector<std::string>> read_texts(PyObject* array, std::size_t reserve_hint);
Expected<std::vector<float>> read_floats(PyObject* array);

// A one-dimensional array of `str` (either byte order) or `bytes`, a numpy.ndarray or a subclass that
// keeps ndarray's item access, as a view over its memory, read for the text kind: the view when labelling it in place gives what reading
// its items as texts would; else the error that reading would give (an item that is no `str`, an
// item without UTF-8 text); nothing when the array must be read item by item after all.
Expected<std::optional<TextArray>> read_text_array(PyObject* array);

// For such an array read under a numeric kind: whether it reads as no items (empty) or the error
// that reading would give (its first item is no number); nothing when it must be read item by
// item. Nothing either for arrays of other types.
std::optional<Expected<std::vector<float>>> read_text_array_as_floats(PyObject* array);

// The product of the array's dimensions (1 for zero dimensions), saturating instead of overflowing.
std::size_t item_count_hint(PyObject* array);

}  // namespace quorvane
