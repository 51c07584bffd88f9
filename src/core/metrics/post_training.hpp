// Post-training (model) bias: the twelve metrics of model_bias_analyzer, one table row each,
// finalised from PostTrainingStatistics, and the metric-name enumeration the model bias drift
// checks select by.
#pragma once

#include <array>
#include <cstddef>

#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/metrics/metric_row.hpp"
#include "core/statistics/bias_statistics.hpp"

namespace quorvane {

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

// One facet's counts as 32-bit floats, each rounded once.
struct FacetQuantities {
    float rows;                 // n
    float predicted_positives;  // P (= PP)
    float actual_positives;     // Y
    float true_positives, false_positives, false_negatives, true_negatives;
    float predicted_zeros;      // PN
    float actual_zeros;         // YN
};

struct PostTrainingQuantities {
    FacetQuantities a, d;
    float generalized_entropy;  // the benefit index over both facets' rows
};

inline constexpr std::size_t model_bias_metric_count = 12;
extern const std::array<MetricRow<PostTrainingQuantities>, model_bias_metric_count> model_bias_metrics;

// An empty facet fails with "no deviaton". Only DisparateImpact's zero denominator is guarded;
// every other zero denominator yields the IEEE infinity or NaN.
Expected<MetricMap> post_training_bias(const PostTrainingStatistics& statistics);

}  // namespace quorvane
