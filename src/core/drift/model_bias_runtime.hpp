// ModelBiasRuntime: the twelve post-training metrics of one report, read from a metric map, and
// their drift comparison against a baseline. Used by the model bias drift checks.
#pragma once

#include <array>
#include <span>

#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/metrics/post_training.hpp"
#include "core/drift/failure_report.hpp"

namespace quorvane {

struct ModelBiasRuntime {
    std::array<float, model_bias_metric_count> values{};  // indexed by ModelBiasMetrics

    // Needs all twelve keys (other keys are ignored); the first missing one fails with its own
    // message, e.g. "DisparateImpact is not present".
    static Expected<ModelBiasRuntime> from_metric_map(const MetricMap& report);

    // Called on the latest report. One entry per listed metric that drifted past the threshold.
    FailureReport runtime_check(const ModelBiasRuntime& baseline,
                                std::span<const ModelBiasMetrics> metrics, float threshold) const;
};

inline constexpr std::array<ModelBiasMetrics, model_bias_metric_count> all_model_bias_metrics{
    ModelBiasMetrics::DifferenceInPositivePredictedLabels,
    ModelBiasMetrics::DisparateImpact,
    ModelBiasMetrics::AccuracyDifference,
    ModelBiasMetrics::RecallDifference,
    ModelBiasMetrics::DifferenceInConditionalAcceptance,
    ModelBiasMetrics::DifferenceInAcceptanceRate,
    ModelBiasMetrics::SpecialityDifference,
    ModelBiasMetrics::DifferenceInConditionalRejection,
    ModelBiasMetrics::DifferenceInRejectionRate,
    ModelBiasMetrics::TreatmentEquity,
    ModelBiasMetrics::ConditionalDemographicDesparityPredictedLabels,
    ModelBiasMetrics::GeneralizedEntropy,
};

}  // namespace quorvane
