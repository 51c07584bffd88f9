// The binary-classification metrics of model_performance_classification and, from thresholded
// probabilities plus a log loss, of model_performance_logisitic_regression. The keys are the ones
// BinaryClassificationReport and LogisticRegressionReport read back in a drift check.
#pragma once

#include <span>

#include "error_value.hpp"
#include "metric_map.hpp"

namespace quorvane {

// Seven metrics from classes coded 1 / 0 (used as they are, no threshold).
// Errors: "Arrays have different lengths" (tested first), then "Arrays have no data".
Expected<MetricMap> model_perf_classification(std::span<const float> y_pred, std::span<const float> y_true);

// The same seven from the classes decision_threshold <= p, then LogLoss from the raw
// probabilities (base-10 logs, NaN reported as 0). Same errors as above.
Expected<MetricMap> model_perf_logistic_regression(std::span<const float> y_pred,
                                                   std::span<const float> y_true,
                                                   float decision_threshold);

}  // namespace quorvane
