// The four bias drift checks: name translation (partial checks), the latest report, the baseline
// report, in that order of precedence, then the comparison rendered as the result document.
#include <span>

#include "core/drift/checks.hpp"
#include "core/drift/document.hpp"
#include "core/drift/data_bias_runtime.hpp"
#include "core/drift/model_bias_runtime.hpp"

namespace quorvane {

namespace {

// Serves both report families because DataBiasRuntime and ModelBiasRuntime offer the same
// from_metric_map and runtime_check. Both maps must hold the full key set of the family, even when
// `metrics` lists a single entry, since each report is built whole before anything is compared.
template <class Runtime, class Metric>
Expected<std::string> check_bias_drift(const MetricMap& baseline, const MetricMap& latest,
                                       std::span<const Metric> metrics, float threshold) {
    // The construction's own "not present" messages are not shown to callers.
    auto latest_report = Runtime::from_metric_map(latest);
    // Checked before the baseline is read, so when both maps are incomplete the caller sees the
    // metrics message.
    if (!latest_report) return make_error("Invalid metrics body passed");
    auto baseline_report = Runtime::from_metric_map(baseline);
    if (!baseline_report) return make_error("Invalid baseline body passed");
    // The latest report is the receiver and the baseline the argument. Swapping them would reverse
    // the signed comparisons, so a fall would be reported as drift and a rise would pass.
    return process_failure_report(latest_report->runtime_check(*baseline_report, metrics, threshold));
}

}  // namespace

Expected<std::string> data_bias_runtime_check(const MetricMap& baseline, const MetricMap& latest,
                                              float threshold) {
    // The complete list is passed, so a failure report can name every metric that drifted.
    return check_bias_drift<DataBiasRuntime, DataBiasMetrics>(baseline, latest,
                                                              all_data_bias_metrics, threshold);
}

Expected<std::string> data_bias_partial_check(const MetricMap& baseline, const MetricMap& latest,
                                              const std::vector<std::string>& metrics,
                                              float threshold) {
    // Names are translated before either map is read, so a rejected name is reported even if the
    // reports are incomplete too. `selected` stays alive through the call below, which only views
    // its elements through a span.
    auto selected = map_string_to_metric(metrics);
    if (!selected) return make_error("Invalid DataBias metric passed");
    return check_bias_drift<DataBiasRuntime, DataBiasMetrics>(baseline, latest, *selected,
                                                              threshold);
}

Expected<std::string> model_bias_runtime_check(const MetricMap& baseline, const MetricMap& latest,
                                               float threshold) {
    return check_bias_drift<ModelBiasRuntime, ModelBiasMetrics>(baseline, latest,
                                                                all_model_bias_metrics, threshold);
}

Expected<std::string> model_bias_partial_check(const MetricMap& baseline, const MetricMap& latest,
                                               const std::vector<std::string>& metrics,
                                               float threshold) {
    // The plural map_string_to_metrics yields model bias metrics; the data bias check uses the
    // singular map_string_to_metric.
    auto selected = map_string_to_metrics(metrics);
    if (!selected) return make_error("Invalid ModelBias metric passed");
    return check_bias_drift<ModelBiasRuntime, ModelBiasMetrics>(baseline, latest, *selected,
                                                                threshold);
}

}  // namespace quorvane
