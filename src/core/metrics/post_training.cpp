#include "core/metrics/post_training.hpp"

#include <algorithm>
#include <cstdint>

#include "core/metrics/float_count.hpp"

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
    std::uint64_t benefit_sum = 0;     // the entropy index's benefits over the paired rows
};

// Integer tallies of one vector, branch-free; float_count gives the float totals' values.
struct Tally {
    std::int64_t sum = 0;
    std::uint64_t ones = 0;
    std::uint64_t zeros = 0;

    void over(const std::int16_t* labels, std::size_t size) {
        // 32-bit block totals let the compiler vectorise; a block's int16 sum cannot overflow them.
        constexpr std::size_t block = 1 << 15;
        for (std::size_t start = 0; start < size; start += block) {
            const std::size_t end = std::min(size, start + block);
            std::int32_t block_sum = 0;
            std::uint32_t block_ones = 0;
            std::uint32_t block_zeros = 0;
            for (std::size_t i = start; i < end; ++i) {
                block_sum += labels[i];
                block_ones += labels[i] == 1;
                block_zeros += labels[i] == 0;
            }
            sum += block_sum;
            ones += block_ones;
            zeros += block_zeros;
        }
    }
};

// One pass over the facet. The row counts (TP..TN) take only rows present in both vectors; the
// rows past the shorter vector are tallied on their own.
FacetCounts count_facet(const LabelVector& prediction, const LabelVector& truth) {
    const std::size_t paired = std::min(prediction.size(), truth.size());
    Tally predicted;
    Tally actual;
    std::uint64_t tp = 0, fp = 0, fn = 0, tn = 0;
    // 32-bit block totals let the compiler vectorise; a block's int16 sums cannot overflow them.
    constexpr std::size_t block = 1 << 15;
    for (std::size_t start = 0; start < paired; start += block) {
        const std::size_t end = std::min(paired, start + block);
        std::int32_t p_sum = 0, t_sum = 0;
        std::uint32_t p_ones = 0, p_zeros = 0, t_zeros = 0, b_tp = 0, b_fp = 0, b_fn = 0, b_tn = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::int16_t p = prediction[i];
            const std::int16_t t = truth[i];
            const std::uint32_t p1 = p == 1, p0 = p == 0;
            const std::uint32_t t1 = t == 1, t0 = t == 0;
            p_sum += p;
            t_sum += t;
            p_ones += p1;
            p_zeros += p0;
            t_zeros += t0;
            b_tp += p1 & t1;
            b_fp += p1 & t0;
            b_fn += p0 & t1;
            b_tn += p0 & t0;
        }
        predicted.sum += p_sum;
        actual.sum += t_sum;
        predicted.zeros += p_zeros;
        actual.zeros += t_zeros;
        predicted.ones += p_ones;
        tp += b_tp;
        fp += b_fp;
        fn += b_fn;
        tn += b_tn;
    }
    predicted.over(prediction.data() + paired, prediction.size() - paired);
    actual.over(truth.data() + paired, truth.size() - paired);
    FacetCounts counts;
    counts.rows = static_cast<float>(prediction.size());
    counts.predicted_positives = static_cast<float>(predicted.sum);
    counts.actual_positives = static_cast<float>(actual.sum);
    counts.true_positives = float_count(tp);
    counts.false_positives = float_count(fp);
    counts.false_negatives = float_count(fn);
    counts.true_negatives = float_count(tn);
    counts.predicted_ones = float_count(predicted.ones);
    counts.predicted_zeros = float_count(predicted.zeros);
    counts.actual_zeros = float_count(actual.zeros);
    // Benefits: a missed positive (p 0, t 1) earns 0, a hit positive (p 1, t 1) earns 1, every
    // other row 2.
    counts.benefit_sum = tp + 2 * (paired - tp - fn);
    return counts;
}

// A correctly predicted negative earns 2, not 1: stored baselines were computed this way.
float benefit(std::int16_t prediction, std::int16_t truth) {
    if (prediction == 0 && truth == 1) return 0.0f;
    if (prediction == 1 && truth == 1) return 1.0f;
    return 2.0f;
}

// Over facet a's rows then facet d's, pairing the concatenated prediction and truth vectors.
float generalized_entropy(const PostTrainingData& data, const FacetCounts& a, const FacetCounts& d) {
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
    // Each facet's vectors pair up (as segmentation makes them): the concatenation's rows are the
    // facets' own rows, walked facet by facet without the index mapping above.
    const bool facets_pair = pred_a.size() == truth_a.size() && pred_d.size() == truth_d.size();

    // μ = (b_1 + ... + b_n) / n. The float walk's partial sums are integers; while the total
    // stays within 2^24 every one of them is exact, so the integer total is that walk's result.
    float benefit_sum = 0.0f;
    const std::uint64_t exact_total = a.benefit_sum + d.benefit_sum;
    if (facets_pair && exact_total <= (std::uint64_t{1} << 24)) {
        benefit_sum = static_cast<float>(exact_total);
    } else {
        for (std::size_t i = 0; i < rows; ++i) benefit_sum += row_benefit(i);
    }
    const float n = static_cast<float>(rows);
    const float mean = benefit_sum / n;

    // S = Σ ((b/μ)² − 1), one float walk in row order; the three possible terms are formed once.
    float spread = 0.0f;
    if (facets_pair) {
        std::array<float, 3> terms{};
        for (int b = 0; b < 3; ++b) {
            const float ratio = static_cast<float>(b) / mean;
            terms[static_cast<std::size_t>(b)] = ratio * ratio - 1.0f;
        }
        const auto walk = [&](const LabelVector& pred, const LabelVector& truth) {
            for (std::size_t i = 0; i < pred.size(); ++i) {
                // b = 2 − t1·(2·p0 + p1): 0 for p 0 and t 1, 1 for p 1 and t 1, 2 otherwise,
                // without a branch that random labels would mispredict
                const std::size_t t1 = truth[i] == 1;
                const std::size_t b = 2 - t1 * (2 * static_cast<std::size_t>(pred[i] == 0) +
                                                 static_cast<std::size_t>(pred[i] == 1));
                spread += terms[b];
            }
        };
        walk(pred_a, truth_a);
        walk(pred_d, truth_d);
    } else {
        for (std::size_t i = 0; i < rows; ++i) {
            const float ratio = row_benefit(i) / mean;
            spread += ratio * ratio - 1.0f;
        }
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
        generalized_entropy(data, a, d),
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
