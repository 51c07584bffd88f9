// The eight regression metrics of model_performance_regression, on arrays already read as floats.
// Their keys are the ones LinearRegressionReport reads back in a drift check.
#pragma once

#include <span>

#include "error_value.hpp"
#include "metric_map.hpp"

namespace quorvane {

// Errors: "Arrays have different lengths" (tested first), then "Arrays are emtpy".
Expected<MetricMap> model_perf_regression(std::span<const float> y_pred, std::span<const float> y_true);

}  // namespace quorvane
