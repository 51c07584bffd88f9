#include "core/metrics/pre_training.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/metrics/float_count.hpp"

namespace quorvane {

namespace {

struct FacetCounts {
    float rows = 0.0f;       // N: the length, converted once
    float positives = 0.0f;  // s: the integer label sum, converted once
    float ones = 0.0f;       // o: a float total growing by 1.0f per 1, so it stalls past 2^24 unlike s
    float zeros = 0.0f;      // z
};

FacetCounts count_facet(const LabelVector& labels) {
    // Integer tallies keep the walk branch-free; float_count gives the float totals' values.
    // 32-bit block totals let the compiler vectorise; a block's int16 sum cannot overflow them.
    std::int64_t label_sum = 0;
    std::uint64_t ones = 0;
    std::uint64_t zeros = 0;
    constexpr std::size_t block = 1 << 15;
    for (std::size_t start = 0; start < labels.size(); start += block) {
        const std::size_t end = std::min(labels.size(), start + block);
        std::int32_t block_sum = 0;
        std::uint32_t block_ones = 0;
        std::uint32_t block_zeros = 0;
        for (std::size_t i = start; i < end; ++i) {
            block_sum += labels[i];
            block_ones += labels[i] == 1;
            block_zeros += labels[i] == 0;
        }
        label_sum += block_sum;
        ones += block_ones;
        zeros += block_zeros;
    }
    FacetCounts counts;
    counts.rows = static_cast<float>(labels.size());
    counts.positives = static_cast<float>(label_sum);
    counts.ones = float_count(ones);
    counts.zeros = float_count(zeros);
    return counts;
}

// One facet's term of a binary KL divergence: q·ln(q/p) + (1−q)·ln((1−q)/(1−p)).
float binary_kl_term(float q, float p) {
    return q * std::log(q / p) + (1.0f - q) * std::log((1.0f - q) / (1.0f - p));
}

}  // namespace

MetricMap pre_training_bias(const PreTraining& data) {
    const FacetCounts a = count_facet(data.facet_a_ground_truth);
    const FacetCounts d = count_facet(data.facet_d_ground_truth);
    const float total =
        static_cast<float>(data.facet_a_ground_truth.size() + data.facet_d_ground_truth.size());
    const float q_a = a.positives / a.rows;
    const float q_d = d.positives / d.rows;

    // |N_a − N_d| / T
    const float class_imbalance = std::abs(a.rows - d.rows) / total;
    // q_a − q_d, signed
    const float difference_in_proportion = q_a - q_d;
    // q_a·ln(q_a/q_d) + (1−q_a)·ln((1−q_a)/(1−q_d))
    const float kl_divergence = binary_kl_term(q_a, q_d);
    // 0.5·(K_a + K_d), each facet measured against the mean proportion m
    const float m = 0.5f * (q_a + q_d);
    const float js_divergence = 0.5f * (binary_kl_term(q_a, m) + binary_kl_term(q_d, m));
    // sqrt((q_a − q_d)² + ((1 − q_a) − (1 − q_d))²)
    const float positive_gap = q_a - q_d;
    const float negative_gap = (1.0f - q_a) - (1.0f - q_d);
    const float lp_norm = std::sqrt(positive_gap * positive_gap + negative_gap * negative_gap);
    // |q_a − q_d|
    const float total_variation_distance = std::abs(q_a - q_d);
    // the smaller of the two label gaps: stored baselines take the minimum, not the maximum
    const float zeros_gap = std::abs(a.zeros / a.rows - d.zeros / d.rows);
    const float ones_gap = std::abs(a.ones / a.rows - d.ones / d.rows);
    const float kolmogorov_smirnov = std::min(zeros_gap, ones_gap);

    const std::array<float, data_bias_metric_count> values{
        class_imbalance, difference_in_proportion, kl_divergence,     js_divergence,
        lp_norm,         total_variation_distance, kolmogorov_smirnov};
    MetricMap metrics;
    metrics.reserve(data_bias_metric_count);
    for (std::size_t i = 0; i < data_bias_metric_count; ++i) {
        metrics.insert_or_assign(std::string(data_bias_metric_names[i].key), values[i]);
    }
    return metrics;
}

Expected<std::vector<DataBiasMetrics>> map_string_to_metric(const std::vector<std::string>& names) {
    std::vector<DataBiasMetrics> metrics;
    metrics.reserve(names.size());
    for (const std::string& name : names) {
        const auto row = std::find_if(data_bias_metric_names.begin(), data_bias_metric_names.end(),
                                      [&](const DataBiasMetricName& entry) { return entry.name == name; });
        if (row == data_bias_metric_names.end()) return make_error("Invalid metric name");
        metrics.push_back(static_cast<DataBiasMetrics>(row - data_bias_metric_names.begin()));
    }
    return metrics;
}

}  // namespace quorvane
