#include "model_bias/post_training.hpp"

#include <algorithm>
#include <cstdint>

namespace quorvane {

namespace {

// Every count is a float total growing by 1.0f, except P and Y, which are integer label sums
// converted once (they part from PP and the truth count of ones only past 2^24 rows).
struct FacetCounts {
    float rows = 0.0f;                 // n: the prediction vector's length
    float predicted_positives = 0.0f;  // P
    float actual_positives = 0.0f;     // Y
    float true_positives = 0.0f;       // TP
    float false_positives = 0.0f;      // FP
    float false_negatives = 0.0f;      // FN
    float true_negatives = 0.0f;       // TN
    float predicted_ones = 0.0f;       // PP
    float predicted_zeros = 0.0f;      // PN
    float actual_zeros = 0.0f;         // YN
};

// One pass over the facet. The row counts (TP..TN) take only rows present in both vectors.
FacetCounts count_facet(const LabelVector& prediction, const LabelVector& truth) {
    FacetCounts counts;
    std::int64_t prediction_sum = 0;
    std::int64_t truth_sum = 0;
    const auto tally_prediction = [&](std::int16_t p) {
        prediction_sum += p;
        if (p == 1) counts.predicted_ones += 1.0f;
        if (p == 0) counts.predicted_zeros += 1.0f;
    };
    const auto tally_truth = [&](std::int16_t t) {
        truth_sum += t;
        if (t == 0) counts.actual_zeros += 1.0f;
    };
    const std::size_t paired = std::min(prediction.size(), truth.size());
    for (std::size_t i = 0; i < paired; ++i) {
        const std::int16_t p = prediction[i];
        const std::int16_t t = truth[i];
        tally_prediction(p);
        tally_truth(t);
        if (p == 1 && t == 1) counts.true_positives += 1.0f;
        if (p == 1 && t == 0) counts.false_positives += 1.0f;
        if (p == 0 && t == 1) counts.false_negatives += 1.0f;
        if (p == 0 && t == 0) counts.true_negatives += 1.0f;
    }
    for (std::size_t i = paired; i < prediction.size(); ++i) tally_prediction(prediction[i]);
    for (std::size_t i = paired; i < truth.size(); ++i) tally_truth(truth[i]);
    counts.rows = static_cast<float>(prediction.size());
    counts.predicted_positives = static_cast<float>(prediction_sum);
    counts.actual_positives = static_cast<float>(truth_sum);
    return counts;
}

// A correctly predicted negative earns 2, not 1: stored baselines were computed this way.
float benefit(std::int16_t prediction, std::int16_t truth) {
    if (prediction == 0 && truth == 1) return 0.0f;
    if (prediction == 1 && truth == 1) return 1.0f;
    return 2.0f;
}

// Over facet a's rows then facet d's, pairing the concatenated prediction and truth vectors.
float generalized_entropy(const PostTrainingData& data) {
    const LabelVector& pred_a = data.facet_a_prediction;
    const LabelVector& pred_d = data.facet_d_prediction;
    const LabelVector& truth_a = data.facet_a_ground_truth;
    const LabelVector& truth_d = data.facet_d_ground_truth;
    const std::size_t rows =
        std::min(pred_a.size() + pred_d.size(), truth_a.size() + truth_d.size());
    const auto row_benefit = [&](std::size_t i) {
        const std::int16_t p = i < pred_a.size() ? pred_a[i] : pred_d[i - pred_a.size()];
        const std::int16_t t = i < truth_a.size() ? truth_a[i] : truth_d[i - truth_a.size()];
        return benefit(p, t);
    };

    // μ = (b_1 + ... + b_n) / n
    float benefit_sum = 0.0f;
    for (std::size_t i = 0; i < rows; ++i) benefit_sum += row_benefit(i);
    const float n = static_cast<float>(rows);
    const float mean = benefit_sum / n;
    // S = Σ ((b/μ)² − 1)
    float spread = 0.0f;
    for (std::size_t i = 0; i < rows; ++i) {
        const float ratio = row_benefit(i) / mean;
        spread += ratio * ratio - 1.0f;
    }
    // (n × 0.5) × S: a multiple of S, not S / 2n, is what stored baselines hold
    return (n * 0.5f) * spread;
}

}  // namespace

MetricMap post_training_bias(const PostTrainingData& data) {
    const FacetCounts a = count_facet(data.facet_a_prediction, data.facet_a_ground_truth);
    const FacetCounts d = count_facet(data.facet_d_prediction, data.facet_d_ground_truth);

    // P_a/Y_a − P_d/Y_d
    const float ratio_a = a.predicted_positives / a.actual_positives;
    const float ratio_d = d.predicted_positives / d.actual_positives;
    const float difference_in_positive_predicted = ratio_a - ratio_d;
    // r_a / r_d, exactly 0 when r_d == 0 (a NaN r_d is not zero and divides through)
    const float disparate_impact = ratio_d == 0.0f ? 0.0f : ratio_a / ratio_d;
    // (TP_a + TN_a)/n_a − (TP_d + TN_d)/n_d
    const float accuracy_difference = (a.true_positives + a.true_negatives) / a.rows -
                                      (d.true_positives + d.true_negatives) / d.rows;
    // TP/(TP + FN), a − d
    const float recall_difference =
        a.true_positives / (a.true_positives + a.false_negatives) -
        d.true_positives / (d.true_positives + d.false_negatives);
    // Y/P, a − d
    const float difference_in_conditional_acceptance =
        a.actual_positives / a.predicted_positives - d.actual_positives / d.predicted_positives;
    // TP/(TP + FP), a − d
    const float difference_in_acceptance_rate =
        a.true_positives / (a.true_positives + a.false_positives) -
        d.true_positives / (d.true_positives + d.false_positives);
    // TN/(TN + FP), d − a
    const float speciality_difference =
        d.true_negatives / (d.true_negatives + d.false_positives) -
        a.true_negatives / (a.true_negatives + a.false_positives);
    // YN/PN, d − a
    const float difference_in_conditional_rejection =
        d.actual_zeros / d.predicted_zeros - a.actual_zeros / a.predicted_zeros;
    // TN/(TN + FN), d − a
    const float difference_in_rejection_rate =
        d.true_negatives / (d.true_negatives + d.false_negatives) -
        a.true_negatives / (a.true_negatives + a.false_negatives);
    // FN/FP, d − a
    const float treatment_equity =
        d.false_negatives / d.false_positives - a.false_negatives / a.false_positives;
    // PN_d/(PN_a + PN_d) − PP_d/(PP_a + PP_d)
    const float conditional_demographic_disparity =
        d.predicted_zeros / (a.predicted_zeros + d.predicted_zeros) -
        d.predicted_ones / (a.predicted_ones + d.predicted_ones);

    const std::array<float, model_bias_metric_count> values{
        difference_in_positive_predicted,
        disparate_impact,
        accuracy_difference,
        recall_difference,
        difference_in_conditional_acceptance,
        difference_in_acceptance_rate,
        speciality_difference,
        difference_in_conditional_rejection,
        difference_in_rejection_rate,
        treatment_equity,
        conditional_demographic_disparity,
        generalized_entropy(data),
    };
    MetricMap metrics;
    metrics.reserve(model_bias_metric_count);
    for (std::size_t i = 0; i < model_bias_metric_count; ++i) {
        metrics.insert_or_assign(std::string(model_bias_metric_keys[i]), values[i]);
    }
    return metrics;
}

Expected<std::vector<ModelBiasMetrics>> map_string_to_metrics(const std::vector<std::string>& names) {
    std::vector<ModelBiasMetrics> metrics;
    metrics.reserve(names.size());
    for (const std::string& name : names) {
        const auto key = std::find(model_bias_metric_keys.begin(), model_bias_metric_keys.end(), name);
        if (key == model_bias_metric_keys.end()) return make_error("Invalid metric passed");
        metrics.push_back(static_cast<ModelBiasMetrics>(key - model_bias_metric_keys.begin()));
    }
    return metrics;
}

}  // namespace quorvane
