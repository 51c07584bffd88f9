// Post-training (model) bias: the facet record that segmentation fills, the twelve metrics
// computed from it, and the metric-name enumeration that the model bias drift check selects by.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/columns/label_vector.hpp"
#include "core/error_value.hpp"
#include "core/metric_map.hpp"

namespace quorvane {

// Entry i of a facet's prediction and ground-truth vectors come from the same row.
struct PostTrainingData {
    LabelVector facet_a_prediction;
    LabelVector facet_d_prediction;
    LabelVector facet_a_ground_truth;
    LabelVector facet_d_ground_truth;
};

enum class ModelBiasMetrics {
    DifferenceInPositivePredictedLabels,
    DisparateImpact,
    AccuracyDifference,
    RecallDifference,
    DifferenceInConditionalAcceptance,
    DifferenceInAcceptanceRate,
    SpecialityDifference,
    DifferenceInConditionalRejection,
    DifferenceInRejectionRate,
    TreatmentEquity,
    ConditionalDemographicDesparityPredictedLabels,
    GeneralizedEntropy,
};

inline constexpr std::size_t model_bias_metric_count = 12;

// Indexed by ModelBiasMetrics: each key is both the report key and the name users select by.
inline constexpr std::array<std::string_view, model_bias_metric_count> model_bias_metric_keys{
    "DifferenceInPositivePredictedLabels",
    "DisparateImpact",
    "AccuracyDifference",
    "RecallDifference",
    "DifferenceInConditionalAcceptance",
    "DifferenceInAcceptanceRate",
    "SpecialityDifference",
    "DifferenceInConditionalRejection",
    "DifferenceInRejectionRate",
    "TreatmentEquity",
    "ConditionalDemographicDesparityPredictedLabels",
    "GeneralizedEntropy",
};

// The twelve metrics, inserted in ModelBiasMetrics order. Only DisparateImpact's zero denominator
// is guarded; every other zero denominator yields the IEEE infinity or NaN.
MetricMap post_training_bias(const PostTrainingData& data);

// Each name, in order, to its member (byte-exact match on the key); the first unknown name fails
// with "Invalid metric passed".
Expected<std::vector<ModelBiasMetrics>> map_string_to_metrics(const std::vector<std::string>& names);

}  // namespace quorvane
