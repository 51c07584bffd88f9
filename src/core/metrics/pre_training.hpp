// Pre-training (data) bias: the seven metrics of data_bias_analyzer, one table row each, finalised
// from PreTrainingStatistics, and the metric-name enumeration the data bias drift checks select by.
#pragma once

#include <array>
#include <cstddef>

#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/metrics/metric_row.hpp"
#include "core/statistics/bias_statistics.hpp"

namespace quorvane {

enum class DataBiasMetrics {
    ClassImbalance,
    DifferenceInProportionOfLabels,
    KlDivergence,
    JsDivergence,
    LpNorm,
    TotalVariationDistance,
    KolmorogvSmirnov,
};

// The counts as 32-bit floats, each rounded once: N (rows), q = positives / N, and the label
// totals of ones and zeros.
struct PreTrainingQuantities {
    float rows_a, rows_d, total;
    float proportion_a, proportion_d;
    float ones_a, ones_d, zeros_a, zeros_d;
};

inline constexpr std::size_t data_bias_metric_count = 7;
extern const std::array<MetricRow<PreTrainingQuantities>, data_bias_metric_count> data_bias_metrics;

// An empty facet fails with "No deviation". Nothing else is guarded: a facet without (or with
// only) positive labels yields the IEEE infinity or NaN.
Expected<MetricMap> pre_training_bias(const PreTrainingStatistics& statistics);

}  // namespace quorvane
