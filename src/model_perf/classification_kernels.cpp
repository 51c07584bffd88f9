#include "model_perf/classification_kernels.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

namespace quorvane {

namespace {

// The machine epsilon of a float: classes read from float64 arrays may be off by a rounding.
constexpr float epsilon = 0x1p-23f;

// Each test is false when a NaN takes part, so a NaN row counts in neither TP nor TN.
bool positive(float v) { return std::fabs(v - 1.0f) <= epsilon; }
bool negative(float v) { return std::fabs(v) <= epsilon; }
bool agree(float t, float p) { return std::fabs(t - p) <= epsilon; }

// Row counts and sums; counts are floats growing by 1.0f, so they stop at 2^24 as stored ones did.
struct ClassCounts {
    float t = 0.0f;   // sum of y_true values (raw, a 2 adds 2)
    float p = 0.0f;   // sum of predicted classes
    float tp = 0.0f;
    float tn = 0.0f;
    float eq = 0.0f;  // exact IEEE equality, no tolerance

    void add(float truth, float predicted) {
        t += truth;
        p += predicted;
        if (positive(truth) && agree(truth, predicted)) tp += 1.0f;
        if (negative(truth) && agree(truth, predicted)) tn += 1.0f;
        if (predicted == truth) eq += 1.0f;
    }
};

Expected<std::size_t> checked_rows(std::span<const float> y_pred, std::span<const float> y_true) {
    if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
    if (y_true.empty()) return make_error("Arrays have no data");
    return y_true.size();
}

// No denominator is guarded: 0/0 is stored as NaN, k/0 as infinity.
MetricMap class_metrics(const ClassCounts& c, float n, std::size_t extra) {
    const float recall_positive = c.tp / c.t;
    const float recall_negative = c.tn / (n - c.t);
    const float precision_positive = c.tp / c.p;
    MetricMap metrics;
    metrics.reserve(7 + extra);
    // Half the product of the recalls, not their mean: that is what stored reports hold.
    metrics.insert_or_assign("BalancedAccuracy", recall_positive * recall_negative * 0.5f);
    metrics.insert_or_assign("PrecisionPositive", precision_positive);
    metrics.insert_or_assign("PrecisionNegative", c.tn / (n - c.p));
    metrics.insert_or_assign("RecallPositive", recall_positive);
    metrics.insert_or_assign("RecallNegative", recall_negative);
    metrics.insert_or_assign("Accuracy", c.eq * (1.0f / n));
    metrics.insert_or_assign("F1Score", (recall_positive + recall_positive) * precision_positive /
                                            (recall_positive + precision_positive));
    return metrics;
}

}  // namespace

Expected<MetricMap> model_perf_classification(std::span<const float> y_pred, std::span<const float> y_true) {
    auto rows = checked_rows(y_pred, y_true);
    if (!rows) return std::move(rows).error();
    ClassCounts counts;
    for (std::size_t i = 0; i < *rows; ++i) counts.add(y_true[i], y_pred[i]);
    return class_metrics(counts, static_cast<float>(*rows), 0);
}

Expected<MetricMap> model_perf_logistic_regression(std::span<const float> y_pred,
                                                   std::span<const float> y_true,
                                                   float decision_threshold) {
    auto rows = checked_rows(y_pred, y_true);
    if (!rows) return std::move(rows).error();
    ClassCounts counts;
    float s = 0.0f;  // sum of log10(1 - p) * (1 - t) + log10(p) * t over the raw probabilities
    for (std::size_t i = 0; i < *rows; ++i) {
        const float p = y_pred[i];
        const float t = y_true[i];
        // A probability equal to the threshold is positive; a NaN on either side is negative.
        counts.add(t, decision_threshold <= p ? 1.0f : 0.0f);
        s += std::log10(1.0f - p) * (1.0f - t) + std::log10(p) * t;
    }
    const float n = static_cast<float>(*rows);
    MetricMap metrics = class_metrics(counts, n, 1);
    // p is not clipped: a 0 * -inf term makes the sum NaN, reported as 0 (infinities stay).
    const float log_loss = s * (-(1.0f / n));
    metrics.insert_or_assign("LogLoss", std::isnan(log_loss) ? 0.0f : log_loss);
    return metrics;
}

}  // namespace quorvane
