// The six drift-check entry operations, on converted arguments. Each returns the check result
// document or an error value whose message is the exact ValueError text the caller sees
// (render failures carry ErrorClass::render_failure and surface as SystemError "Internal error").
#pragma once

#include <string>
#include <vector>

#include "core/error_value.hpp"
#include "core/metric_map.hpp"

namespace quorvane {

Expected<std::string> data_bias_runtime_check(const MetricMap& baseline, const MetricMap& latest,
                                              float threshold);
Expected<std::string> data_bias_partial_check(const MetricMap& baseline, const MetricMap& latest,
                                              const std::vector<std::string>& metrics, float threshold);
Expected<std::string> model_bias_runtime_check(const MetricMap& baseline, const MetricMap& latest,
                                               float threshold);
Expected<std::string> model_bias_partial_check(const MetricMap& baseline, const MetricMap& latest,
                                               const std::vector<std::string>& metrics, float threshold);
Expected<std::string> model_performance_runtime_entry_full(const std::string& model_type,
                                                           const MetricMap& baseline,
                                                           const MetricMap& latest, float threshold);
Expected<std::string> model_performance_runtime_entry_partial(
    const std::string& model_type, const MetricMap& baseline, const MetricMap& latest,
    const std::vector<std::string>& evaluation_metrics, float threshold);

}  // namespace quorvane
