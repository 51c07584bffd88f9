// The three performance drift checks, one per model type: build the baseline and latest reports,
// compare them and render the check result document. Used by the performance drift entries.
#pragma once

#include <span>
#include <string>

#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/drift/performance_report.hpp"

namespace quorvane {

// Each returns the document or an error value whose message is the caller's exact ValueError
// text: "Invalid baseline report: ..." (the latest map is then not read), "Invalid latest
// report: ...", or for a binary check selecting LogLoss "Invalid metric name passed: ...".
// A render failure from process_failure_report comes back unchanged.
Expected<std::string> classification_performance_runtime(const MetricMap& baseline, const MetricMap& latest,
                                                         std::span<const BinaryClassificationMetric> selection,
                                                         float threshold);
Expected<std::string> logistic_performance_runtime(const MetricMap& baseline, const MetricMap& latest,
                                                   std::span<const BinaryClassificationMetric> selection,
                                                   float threshold);
Expected<std::string> regression_performance_runtime(const MetricMap& baseline, const MetricMap& latest,
                                                     std::span<const LinearRegressionMetric> selection,
                                                     float threshold);

}  // namespace quorvane
