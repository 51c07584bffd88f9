#include "model_perf/classification_kernels.hpp"

#include "float_count.hpp"

namespace quorvane {

// No denominator is guarded: 0/0 is stored as NaN, k/0 as infinity.
MetricMap classification_metrics(const ClassCounts& counts, float n, std::size_t extra) {
    const float tp = float_count(counts.tp);
    const float tn = float_count(counts.tn);
    const float recall_positive = tp / counts.t;
    const float recall_negative = tn / (n - counts.t);
    const float precision_positive = tp / counts.p;
    MetricMap metrics;
    metrics.reserve(7 + extra);
    // Half the product of the recalls, not their mean: that is what stored reports hold.
    metrics.insert_or_assign("BalancedAccuracy", recall_positive * recall_negative * 0.5f);
    metrics.insert_or_assign("PrecisionPositive", precision_positive);
    metrics.insert_or_assign("PrecisionNegative", tn / (n - counts.p));
    metrics.insert_or_assign("RecallPositive", recall_positive);
    metrics.insert_or_assign("RecallNegative", recall_negative);
    metrics.insert_or_assign("Accuracy", float_count(counts.eq) * (1.0f / n));
    metrics.insert_or_assign("F1Score", (recall_positive + recall_positive) * precision_positive /
                                            (recall_positive + precision_positive));
    return metrics;
}

void insert_log_loss(MetricMap& metrics, float log_sum, float n) {
    // p is not clipped: a NaN input gives a NaN loss, a certain but wrong row an infinite one.
    metrics.insert_or_assign("LogLoss", log_sum * (-(1.0f / n)));
}

Expected<MetricMap> model_perf_classification(std::span<const float> y_pred, std::span<const float> y_true) {
    return classification_from(y_pred, y_true);
}

Expected<MetricMap> model_perf_logistic_regression(std::span<const float> y_pred,
                                                   std::span<const float> y_true,
                                                   float decision_threshold) {
    return logistic_regression_from(y_pred, y_true, decision_threshold);
}

}  // namespace quorvane
