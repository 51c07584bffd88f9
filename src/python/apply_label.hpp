// apply_label: one array and one label-or-threshold argument to a label vector.
#pragma once

#include "core/columns/label_vector.hpp"
#include "core/error_value.hpp"
#include "python/py.hpp"

namespace quorvane {

// `array` is a NumPy array (checked by the caller); `label_or_threshold` is any object.
Expected<LabelVector> apply_label(PyObject* array, PyObject* label_or_threshold);

}  // namespace quorvane
