// The bias analyses' columns as the boundary reads them: an array into a label column and the
// label-or-threshold argument into a value of the column's kind. Labelling, and the mode a column
// profile decides, happen in the core (core/columns/, core/statistics/records.hpp).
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

// The array's column with the argument read for its kind: every item is read before the argument
// is looked at, so a bad item wins over a bad argument. `array` is a NumPy array (checked by the
// frame); `label_or_threshold` is any object. The input has no mode: the column decides its own.
Expected<LabelInput> read_label_input(PyObject* array, PyObject* label_or_threshold);

}  // namespace quorvane
