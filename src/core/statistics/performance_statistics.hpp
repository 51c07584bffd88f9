// Statistics of the performance analyses, gathered over rows of predictions and true values and
// merged across row ranges: regression (two passes: the sums, then the spread around the mean),
// binary classification, and logistic regression. The metrics are finalised from them in
// core/metrics/.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/math/logarithms.hpp"
#include "core/statistics/float_total.hpp"
#include "core/statistics/row_range.hpp"

namespace quorvane {

// The sums of the first regression pass, with d = T - P per row.
struct RegressionStatistics {
    RowRange range;
    FloatTotal squared_error;     // S = sum d * d
    FloatTotal absolute_error;    // A = sum |d|
    FloatTotal truth;             // sum T, for the mean
    FloatTotal log_difference;    // L = sum (log10(T + 1) - log10(P + 1))
    FloatTotal percentage_error;  // Q = sum |d| / T, signed by T
    float max_error = 0.0f;       // M = max(0, d...); a NaN d never wins the comparison

    // mean = (sum T) * (1 / n), the value the second pass centres on.
    float truth_mean() const noexcept {
        return range.total(truth) * (1.0f / static_cast<float>(range.rows));
    }
};

// The second regression pass: SST = sum (T - mean)^2 around the mean of all rows.
struct RegressionSpread {
    RowRange range;
    float mean = 0.0f;
    FloatTotal squares;
};

// Counts and sums of binary classification over (truth, predicted class) pairs; the counts are
// exact integers, T and P sums of the raw values (a 2 adds 2).
struct ClassificationStatistics {
    RowRange range;
    FloatTotal truth;           // T
    FloatTotal predicted;       // P
    std::uint64_t true_positives = 0;  // |t - 1| <= eps and |t - p| <= eps
    std::uint64_t true_negatives = 0;  // |t| <= eps and |t - p| <= eps
    std::uint64_t equal = 0;           // exact IEEE equality, no tolerance
    FloatTotal log_loss;        // logistic regression only: sum of the per-row log-loss terms
};

template <Totals kept>
[[gnu::always_inline]] inline void add_class_pair(ClassificationStatistics& statistics, float truth, float predicted) noexcept {
    // The machine epsilon of a float: classes read from float64 arrays may be off by a rounding.
    // Each test is false when a NaN takes part.
    constexpr float epsilon = 0x1p-23f;
    const bool agree = std::fabs(truth - predicted) <= epsilon;
    statistics.truth.add<kept>(truth);
    statistics.predicted.add<kept>(predicted);
    statistics.true_positives += static_cast<std::uint64_t>((std::fabs(truth - 1.0f) <= epsilon) & agree);
    statistics.true_negatives += static_cast<std::uint64_t>((std::fabs(truth) <= epsilon) & agree);
    statistics.equal += static_cast<std::uint64_t>(predicted == truth);
}

// One row's log-loss term: log10(1 - p) * (1 - t) + log10(p) * t, base-10 logs, p not clipped. A
// part whose weight is exactly 0 adds nothing (0 * log 0 = 0), so a certain and right row adds 0
// and a certain but wrong one makes the loss infinite.
// The logarithms come in precomputed: log_negative = log10(1 - p), log_positive = log10(p).
inline float log_loss_term(float log_negative, float log_positive, float t) noexcept {
    const float negative_weight = 1.0f - t;
    const float negative_part = negative_weight == 0.0f ? 0.0f : log_negative * negative_weight;
    const float positive_part = t == 0.0f ? 0.0f : log_positive * t;
    return negative_part + positive_part;
}

inline float log_loss_term(float p, float t) noexcept {
    return log_loss_term(log10_f32(1.0f - p), log10_f32(p), t);
}

// Rows are taken in blocks: the block's logarithms are computed together (vectorised), then the
// block's rows are summed in order.
inline constexpr std::size_t kLogBlock = 512;

// Sources have size() and operator[] giving each item as a float, or as a double that is rounded
// to float here (how the number protocol's 64-bit value reaches 32 bits). Lengths are checked by
// the caller.

template <Totals kept, class PredSource, class TrueSource>
RegressionStatistics gather_regression(const PredSource& y_pred, const TrueSource& y_true) {
    RegressionStatistics statistics;
    const std::size_t rows = y_true.size();
    statistics.range = RowRange::gathered(rows, kept);
    float m = 0.0f;
    alignas(64) float truths[kLogBlock];
    alignas(64) float predictions[kLogBlock];
    alignas(64) float log_truths[kLogBlock];       // log10(T + 1)
    alignas(64) float log_predictions[kLogBlock];  // log10(P + 1)
    for (std::size_t start = 0; start < rows; start += kLogBlock) {
        const std::size_t count = std::min(kLogBlock, rows - start);
        for (std::size_t i = 0; i < count; ++i) {
            truths[i] = static_cast<float>(y_true[start + i]);
            predictions[i] = static_cast<float>(y_pred[start + i]);
            log_truths[i] = truths[i] + 1.0f;
            log_predictions[i] = predictions[i] + 1.0f;
        }
        log10_f32_block(log_truths, log_truths, count);
        log10_f32_block(log_predictions, log_predictions, count);
        for (std::size_t i = 0; i < count; ++i) {
            const float t = truths[i];
            const float d = t - predictions[i];
            statistics.squared_error.add<kept>(d * d);
            statistics.absolute_error.add<kept>(std::fabs(d));
            statistics.truth.add<kept>(t);
            if (d > m) m = d;
            statistics.log_difference.add<kept>(log_truths[i] - log_predictions[i]);
            const float share = std::fabs(d) / t;
            if constexpr (keeps_walk(kept)) {
                // When Q is NaN already and this row's term is NaN too, the row's NaN is kept: a
                // NaN true value followed by a 0 / -0 row gives the invalid operation's negative
                // NaN, as stored reports hold (the compiler may order a plain addition's operands
                // either way).
                float& q = statistics.percentage_error.walk;
                q = std::isnan(share) ? share : q + share;
            }
            if constexpr (keeps_exact(kept)) statistics.percentage_error.exact.add(share);
        }
    }
    statistics.max_error = m;
    return statistics;
}

template <Totals kept, class TrueSource>
RegressionSpread gather_regression_spread(const TrueSource& y_true, float mean) {
    RegressionSpread spread;
    spread.range = RowRange::gathered(y_true.size(), kept);
    spread.mean = mean;
    for (std::size_t i = 0; i < y_true.size(); ++i) {
        const float centred = static_cast<float>(y_true[i]) - mean;
        spread.squares.add<kept>(centred * centred);
    }
    return spread;
}

template <Totals kept, class PredSource, class TrueSource>
ClassificationStatistics gather_classification(const PredSource& y_pred, const TrueSource& y_true) {
    ClassificationStatistics statistics;
    statistics.range = RowRange::gathered(y_true.size(), kept);
    for (std::size_t i = 0; i < y_true.size(); ++i) {
        add_class_pair<kept>(statistics, static_cast<float>(y_true[i]), static_cast<float>(y_pred[i]));
    }
    return statistics;
}

// Classes from decision_threshold <= p (a probability equal to the threshold is positive, a NaN on
// either side negative), and the log-loss sum from the raw probabilities.
template <Totals kept, class PredSource, class TrueSource>
ClassificationStatistics gather_logistic_regression(const PredSource& y_pred, const TrueSource& y_true,
                                                    float decision_threshold) {
    ClassificationStatistics statistics;
    const std::size_t rows = y_true.size();
    statistics.range = RowRange::gathered(rows, kept);
    alignas(64) float probabilities[kLogBlock];
    alignas(64) float log_negatives[kLogBlock];  // log10(1 - p)
    alignas(64) float log_positives[kLogBlock];  // log10(p)
    for (std::size_t start = 0; start < rows; start += kLogBlock) {
        const std::size_t count = std::min(kLogBlock, rows - start);
        for (std::size_t i = 0; i < count; ++i) {
            probabilities[i] = static_cast<float>(y_pred[start + i]);
            log_negatives[i] = 1.0f - probabilities[i];
        }
        log10_f32_block(log_negatives, log_negatives, count);
        log10_f32_block(probabilities, log_positives, count);
        for (std::size_t i = 0; i < count; ++i) {
            const float p = probabilities[i];
            const float t = static_cast<float>(y_true[start + i]);
            add_class_pair<kept>(statistics, t, decision_threshold <= p ? 1.0f : 0.0f);
            statistics.log_loss.add<kept>(log_loss_term(log_negatives[i], log_positives[i], t));
        }
    }
    return statistics;
}

Expected<RegressionStatistics> merge(RegressionStatistics left, const RegressionStatistics& right);
Expected<RegressionSpread> merge(RegressionSpread left, const RegressionSpread& right);
Expected<ClassificationStatistics> merge(ClassificationStatistics left, const ClassificationStatistics& right);

}  // namespace quorvane
