// PerfEntry: reads the two arrays of a performance call as 32-bit floats, and the three
// performance operations that start from those arrays.
#pragma once

#include <vector>

#include "data_handler/element_kind.hpp"
#include "error_value.hpp"
#include "metric_map.hpp"
#include "py.hpp"

namespace quorvane {

// Reads `array` under `kind` (which need not be the array's own): the text kind is refused with
// "Data of type String is not supported"; numeric kinds read every item as a 32-bit float.
Expected<std::vector<float>> convert_f32(PyObject* array, ElementKind kind);

Expected<MetricMap> model_perf_regression(PyObject* y_pred, PyObject* y_true);
Expected<MetricMap> model_perf_classification(PyObject* y_pred, PyObject* y_true);
Expected<MetricMap> model_perf_logistic_regression(PyObject* y_pred, PyObject* y_true, float decision_threshold);

}  // namespace quorvane
