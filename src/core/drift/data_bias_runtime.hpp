// DataBiasRuntime: the seven pre-training metrics of one report, read from a metric map, and
// their drift comparison against a baseline. Used by the data bias drift checks.
#pragma once

#include <array>
#include <span>

#include "core/metrics/pre_training.hpp"
#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/drift/failure_report.hpp"

namespace quorvane {

struct DataBiasRuntime {
    std::array<float, data_bias_metric_count> values{};  // indexed by DataBiasMetrics

    // Needs all seven report keys (other keys are ignored); the first missing one fails with its
    // own message, e.g. "ClassImbalance not present".
    static Expected<DataBiasRuntime> from_metric_map(const MetricMap& report);

    // Called on the latest report. One entry per listed metric that drifted past the threshold.
    FailureReport runtime_check(const DataBiasRuntime& baseline,
                                std::span<const DataBiasMetrics> metrics, float threshold) const;
};

inline constexpr std::array<DataBiasMetrics, data_bias_metric_count> all_data_bias_metrics{
    DataBiasMetrics::ClassImbalance, DataBiasMetrics::DifferenceInProportionOfLabels,
    DataBiasMetrics::KlDivergence,   DataBiasMetrics::JsDivergence,
    DataBiasMetrics::LpNorm,         DataBiasMetrics::TotalVariationDistance,
    DataBiasMetrics::KolmorogvSmirnov,
};

}  // namespace quorvane
