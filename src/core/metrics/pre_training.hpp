// Pre-training (data) bias: the facet record that segmentation fills, the seven metrics computed
// from it, and the metric-name enumeration that the data bias drift check selects by.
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

struct PreTraining {
    LabelVector facet_a_ground_truth;  // rows whose feature label is 1
    LabelVector facet_d_ground_truth;  // every other row
};

enum class DataBiasMetrics {
    ClassImbalance,
    DifferenceInProportionOfLabels,
    KlDivergence,
    JsDivergence,
    LpNorm,
    TotalVariationDistance,
    KolmorogvSmirnov,
};

inline constexpr std::size_t data_bias_metric_count = 7;

struct DataBiasMetricName {
    std::string_view name;  // selects the member in a user's metric list
    std::string_view key;   // the report key pre_training_bias writes
};

// Indexed by DataBiasMetrics. Name and key differ at TotalVariationDistance: stored reports carry
// the key "TotalVarationDistance" while users select it as "TotalVariationDistance".
inline constexpr std::array<DataBiasMetricName, data_bias_metric_count> data_bias_metric_names{{
    {"ClassImbalance", "ClassImbalance"},
    {"DifferenceInProportionOfLabels", "DifferenceInProportionOfLabels"},
    {"KlDivergence", "KlDivergence"},
    {"JsDivergence", "JsDivergence"},
    {"LpNorm", "LpNorm"},
    {"TotalVariationDistance", "TotalVarationDistance"},
    {"KolmorogvSmirnov", "KolmorogvSmirnov"},
}};

// The seven metrics, inserted in DataBiasMetrics order. Nothing is guarded: an empty facet or a
// facet without (or with only) positive labels yields the IEEE infinity or NaN.
MetricMap pre_training_bias(const PreTraining& data);

// Each name, in order, to its member (byte-exact match on the name, not the key); the first
// unknown name fails with "Invalid metric name".
Expected<std::vector<DataBiasMetrics>> map_string_to_metric(const std::vector<std::string>& names);

}  // namespace quorvane
