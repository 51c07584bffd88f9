// Array readers: element kinds from NumPy's descriptors, and item values either straight from a
// plain array's memory or through the interpreter's iteration protocol. Used by labelling and by
// PerfEntry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/columns/element_kind.hpp"
#include "core/columns/strided_values.hpp"
#include "core/error_value.hpp"
#include "python/py.hpp"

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

// Iteration-protocol readers: one interpreter object per item, first failure ends the read.
// `reserve_hint` is only a capacity hint and is capped.
Expected<std::vector<double>> read_doubles_by_iteration(PyObject* array, std::size_t reserve_hint);
Expected<std::vector<std::int64_t>> read_integers_by_iteration(PyObject* array, std::size_t reserve_hint);
Expected<std::vector<std::string>> read_texts_by_iteration(PyObject* array, std::size_t reserve_hint);
Expected<std::vector<float>> read_floats_by_iteration(PyObject* array);

// The product of the array's dimensions (1 for zero dimensions), saturating instead of overflowing.
std::size_t item_count_hint(PyObject* array);

}  // namespace quorvane
