// PerfEntry: reads the two arrays of a performance call as 32-bit floats, and the three
// performance operations that start from those arrays.
#pragma once

#include <vector>

#include "core/columns/element_kind.hpp"
#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "python/py.hpp"

namespace quorvane {

// Reads `array` under `kind` (which need not be the array's own): the text kind is refused with
// "Data of type String is not supported"; numeric kinds read every item as a 32-bit float.
Expected<std::vector<float>> convert_f32(PyObject* array, ElementKind kind);

Expected<MetricMap> model_perf_regression(PyObject* y_pred, PyObject* y_true);
Expected<MetricMap> model_perf_classification(PyObject* y_pred, PyObject* y_true);
Expected<MetricMap> model_perf_logistic_regression(PyObject* y_pred, PyObject* y_true, float decision_threshold);

}  // namespace quorvane
