// apply_label: one array and one label-or-threshold argument to a label vector.
#pragma once

#include "data_handler/label_vector.hpp"
#include "error_value.hpp"
#include "py.hpp"

namespace quorvane {

// `array` is a NumPy array (checked by the caller); `label_or_threshold` is any object.
Expected<LabelVector> apply_label(PyObject* array, PyObject* label_or_threshold);

}  // namespace quorvane
