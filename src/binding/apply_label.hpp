// Labelling at the boundary: one array and one label-or-threshold argument read into a label
// column and an argument of its kind, and labelled by the core.
#pragma once

#include "core/columns/column.hpp"
#include "core/error_value.hpp"
#include "binding/py.hpp"

namespace quorvane {

// The array's items as a label column: in place for plain numeric and text arrays, else item by
// item.
Expected<LabelColumn> read_label_column(PyObject* array);

// The argument as a column of `kind` takes it: "string" or "float" when it has the wrong type.
Expected<LabelArgument> label_argument(PyObject* argument, ElementKind kind);

// `array` is a NumPy array (checked by the caller); `label_or_threshold` is any object.
Expected<LabelVector> apply_label(PyObject* array, PyObject* label_or_threshold);

}  // namespace quorvane
