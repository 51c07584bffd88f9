// The binary-classification metrics of model_performance_classification and, from thresholded
// probabilities plus a log loss, of model_performance_logisitic_regression, on values already read
// as floats: a float vector, or a strided view straight over an array's memory. The keys are the
// ones BinaryClassificationReport and LogisticRegressionReport read back in a drift check.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "error_value.hpp"
#include "metric_map.hpp"

namespace quorvane {

// Row counts and sums of one left-to-right walk. T and P are float32 sums of the raw values (a 2
// adds 2); TP, TN and EQ are counted as integers and read as float totals (float_count), so the
// walk has no data-dependent branch.
struct ClassCounts {
    float t = 0.0f;         // sum of y_true values
    float p = 0.0f;         // sum of predicted classes
    std::uint64_t tp = 0;   // |t - 1| <= eps and |t - p| <= eps
    std::uint64_t tn = 0;   // |t| <= eps and |t - p| <= eps
    std::uint64_t eq = 0;   // exact IEEE equality, no tolerance

    void add(float truth, float predicted) noexcept {
        // The machine epsilon of a float: classes read from float64 arrays may be off by a
        // rounding. Each test is false when a NaN takes part.
        constexpr float epsilon = 0x1p-23f;
        const bool agree = std::fabs(truth - predicted) <= epsilon;
        t += truth;
        p += predicted;
        tp += static_cast<std::uint64_t>((std::fabs(truth - 1.0f) <= epsilon) & agree);
        tn += static_cast<std::uint64_t>((std::fabs(truth) <= epsilon) & agree);
        eq += static_cast<std::uint64_t>(predicted == truth);
    }
};

// The seven metrics from the finished counts over n rows, with room for `extra` more entries.
MetricMap classification_metrics(const ClassCounts& counts, float n, std::size_t extra);

// LogLoss = S * -(1/n), inserted after the seven. NaN and infinities are reported as they are.
void insert_log_loss(MetricMap& metrics, float log_sum, float n);

// One row's term of S: log10(1 - p) * (1 - t) + log10(p) * t. A part whose weight is exactly 0
// adds 0 (0 * log 0 = 0), so a certain and right row adds nothing and a certain but wrong one
// makes S -inf; with both weights non-zero the term is the plain formula, bit for bit.
inline float log_loss_term(float p, float t) noexcept {
    const float negative_weight = 1.0f - t;
    const float negative = negative_weight == 0.0f ? 0.0f : std::log10(1.0f - p) * negative_weight;
    const float positive = t == 0.0f ? 0.0f : std::log10(p) * t;
    return negative + positive;
}

template <class PredSource, class TrueSource>
Expected<std::size_t> checked_rows(const PredSource& y_pred, const TrueSource& y_true) {
    if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
    if (y_true.size() == 0) return make_error("Arrays have no data");
    return y_true.size();
}

// Seven metrics from classes coded 1 / 0 (used as they are, no threshold). Sources have size() and
// operator[] giving each item as a float, or as a double rounded to float here.
// Errors: "Arrays have different lengths" (tested first), then "Arrays have no data".
template <class PredSource, class TrueSource>
Expected<MetricMap> classification_from(const PredSource& y_pred, const TrueSource& y_true) {
    auto rows = checked_rows(y_pred, y_true);
    if (!rows) return std::move(rows).error();
    ClassCounts counts;
    for (std::size_t i = 0; i < *rows; ++i) {
        counts.add(static_cast<float>(y_true[i]), static_cast<float>(y_pred[i]));
    }
    return classification_metrics(counts, static_cast<float>(*rows), 0);
}

// The same seven from the classes decision_threshold <= p, then LogLoss from the raw
// probabilities (base-10 logs, p not clipped). Same errors as above.
template <class PredSource, class TrueSource>
Expected<MetricMap> logistic_regression_from(const PredSource& y_pred, const TrueSource& y_true,
                                             float decision_threshold) {
    auto rows = checked_rows(y_pred, y_true);
    if (!rows) return std::move(rows).error();
    ClassCounts counts;
    float s = 0.0f;  // sum of log10(1 - p) * (1 - t) + log10(p) * t
    for (std::size_t i = 0; i < *rows; ++i) {
        const float p = static_cast<float>(y_pred[i]);
        const float t = static_cast<float>(y_true[i]);
        // A probability equal to the threshold is positive; a NaN on either side is negative.
        counts.add(t, decision_threshold <= p ? 1.0f : 0.0f);
        s += log_loss_term(p, t);
    }
    const float n = static_cast<float>(*rows);
    MetricMap metrics = classification_metrics(counts, n, 1);
    insert_log_loss(metrics, s, n);
    return metrics;
}

Expected<MetricMap> model_perf_classification(std::span<const float> y_pred, std::span<const float> y_true);
Expected<MetricMap> model_perf_logistic_regression(std::span<const float> y_pred,
                                                   std::span<const float> y_true,
                                                   float decision_threshold);

}  // namespace quorvane
