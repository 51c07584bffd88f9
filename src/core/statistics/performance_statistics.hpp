// Statistics of the performance analyses, gathered over rows of predictions and true values and
// merged across row ranges: regression (two passes: the sums, then the spread around the mean),
// binary classification, and logistic regression. The metrics are finalised from them in
// core/metrics/.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/math/logarithms.hpp"
#include "core/parallel/parallel.hpp"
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

// The counts of a block of (truth, predicted class) pairs. The machine epsilon of a float: classes
// read from float64 arrays may be off by a rounding. Each test is false when a NaN takes part.
// Branch-free, so the loop vectorises.
inline void count_class_pairs(ClassificationStatistics& statistics, const float* truth, const float* predicted,
                              std::size_t count) noexcept {
    constexpr float epsilon = 0x1p-23f;
    std::uint32_t true_positives = 0, true_negatives = 0, equal = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float t = truth[i];
        const float p = predicted[i];
        const bool agree = std::fabs(t - p) <= epsilon;
        true_positives += static_cast<std::uint32_t>((std::fabs(t - 1.0f) <= epsilon) & agree);
        true_negatives += static_cast<std::uint32_t>((std::fabs(t) <= epsilon) & agree);
        equal += static_cast<std::uint32_t>(p == t);
    }
    statistics.true_positives += true_positives;
    statistics.true_negatives += true_negatives;
    statistics.equal += equal;
}

// T and P of a block, summed in row order.
template <Totals kept>
[[gnu::always_inline]] inline void sum_class_pairs(ClassificationStatistics& statistics, const float* truth,
                                                   const float* predicted, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        statistics.truth.add<kept>(truth[i]);
        statistics.predicted.add<kept>(predicted[i]);
    }
}

// One row's log-loss term: log10(1 - p) * (1 - t) + log10(p) * t, base-10 logs, p not clipped. A
// part whose weight is exactly 0 adds nothing (0 * log 0 = 0), so a certain and right row adds 0
// and a certain but wrong one makes the loss infinite.
// The logarithms come in precomputed: log_negative = log10(1 - p), log_positive = log10(p).
// +0 where `zero`, else `value`: a mask on the bits, so loops over rows stay free of branches.
inline float zero_where(bool zero, float value) noexcept {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) & (static_cast<std::uint32_t>(zero) - 1u));
}

inline float log_loss_term(float log_negative, float log_positive, float t) noexcept {
    const float negative_weight = 1.0f - t;
    return zero_where(negative_weight == 0.0f, log_negative * negative_weight) +
           zero_where(t == 0.0f, log_positive * t);
}

inline float log_loss_term(float p, float t) noexcept {
    return log_loss_term(log10_f32(1.0f - p), log10_f32(p), t);
}

// Rows are taken in blocks: the block's per-row terms and logarithms are computed together
// (vectorised), then the block's rows are summed in order.
inline constexpr std::size_t kLogBlock = 512;

// out[i] = source[start + i] as a float, i < count.
template <class Source>
[[gnu::always_inline]] inline void read_block(const Source& source, std::size_t start, std::size_t count,
                                              float* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(source[start + i]);
}

// Sources have size() and operator[] giving each item as a float, or as a double that is rounded
// to float here (how the number protocol's 64-bit value reaches 32 bits). Lengths are checked by
// the caller.

// The regression sums fall into two groups with no data in common, so the two can run on two
// cores; each sum is still one walk in row order.

// S, A, sum T and M.
template <Totals kept, class PredSource, class TrueSource>
void gather_regression_errors(const PredSource& y_pred, const TrueSource& y_true, RegressionStatistics& statistics) {
    const std::size_t rows = y_true.size();
    float m = 0.0f;
    alignas(64) float truths[kLogBlock];
    alignas(64) float predictions[kLogBlock];
    for (std::size_t start = 0; start < rows; start += kLogBlock) {
        const std::size_t count = std::min(kLogBlock, rows - start);
        read_block(y_true, start, count, truths);
        read_block(y_pred, start, count, predictions);
        for (std::size_t i = 0; i < count; ++i) {
            const float t = truths[i];
            const float d = t - predictions[i];
            statistics.squared_error.add<kept>(d * d);
            statistics.absolute_error.add<kept>(std::fabs(d));
            statistics.truth.add<kept>(t);
            if (d > m) m = d;
        }
    }
    statistics.max_error = m;
}

// L (the logarithms a block at a time) and Q.
template <Totals kept, class PredSource, class TrueSource>
void gather_regression_logs(const PredSource& y_pred, const TrueSource& y_true, RegressionStatistics& statistics) {
    const std::size_t rows = y_true.size();
    alignas(64) float truths[kLogBlock];
    alignas(64) float predictions[kLogBlock];
    alignas(64) float log_truths[kLogBlock];       // log10(T + 1)
    alignas(64) float log_predictions[kLogBlock];  // log10(P + 1)
    for (std::size_t start = 0; start < rows; start += kLogBlock) {
        const std::size_t count = std::min(kLogBlock, rows - start);
        read_block(y_true, start, count, truths);
        read_block(y_pred, start, count, predictions);
        for (std::size_t i = 0; i < count; ++i) {
            log_truths[i] = truths[i] + 1.0f;
            log_predictions[i] = predictions[i] + 1.0f;
        }
        log10_f32_block(log_truths, log_truths, count);
        log10_f32_block(log_predictions, log_predictions, count);
        for (std::size_t i = 0; i < count; ++i) {
            const float t = truths[i];
            statistics.log_difference.add<kept>(log_truths[i] - log_predictions[i]);
            const float share = std::fabs(t - predictions[i]) / t;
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
}

template <Totals kept, class PredSource, class TrueSource>
RegressionStatistics gather_regression(const PredSource& y_pred, const TrueSource& y_true) {
    RegressionStatistics statistics;
    statistics.range = RowRange::gathered(y_true.size(), kept);
    run_both(
        y_true.size(), [&] { gather_regression_errors<kept>(y_pred, y_true, statistics); },
        [&] { gather_regression_logs<kept>(y_pred, y_true, statistics); });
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
    const std::size_t rows = y_true.size();
    statistics.range = RowRange::gathered(rows, kept);
    alignas(64) float truths[kLogBlock];
    alignas(64) float predictions[kLogBlock];
    for (std::size_t start = 0; start < rows; start += kLogBlock) {
        const std::size_t count = std::min(kLogBlock, rows - start);
        read_block(y_true, start, count, truths);
        read_block(y_pred, start, count, predictions);
        count_class_pairs(statistics, truths, predictions, count);
        sum_class_pairs<kept>(statistics, truths, predictions, count);
    }
    return statistics;
}

// Classes from decision_threshold <= p (a probability equal to the threshold is positive, a NaN on
// either side negative), and the log-loss sum from the raw probabilities.
// Classes from decision_threshold <= p (a probability equal to the threshold is positive, a NaN on
// either side negative), and the log-loss sum from the raw probabilities: the counts with T and P,
// and the log-loss walk, on two cores for large arrays.
template <Totals kept, class PredSource, class TrueSource>
ClassificationStatistics gather_logistic_regression(const PredSource& y_pred, const TrueSource& y_true,
                                                    float decision_threshold) {
    ClassificationStatistics statistics;
    const std::size_t rows = y_true.size();
    statistics.range = RowRange::gathered(rows, kept);
    const auto classes_and_counts = [&] {
        alignas(64) float truths[kLogBlock];
        alignas(64) float classes[kLogBlock];
        for (std::size_t start = 0; start < rows; start += kLogBlock) {
            const std::size_t count = std::min(kLogBlock, rows - start);
            read_block(y_true, start, count, truths);
            read_block(y_pred, start, count, classes);
            for (std::size_t i = 0; i < count; ++i) classes[i] = zero_where(!(decision_threshold <= classes[i]), 1.0f);
            count_class_pairs(statistics, truths, classes, count);
            sum_class_pairs<kept>(statistics, truths, classes, count);
        }
    };
    const auto log_loss = [&] {
        alignas(64) float truths[kLogBlock];
        alignas(64) float probabilities[kLogBlock];
        alignas(64) float log_negatives[kLogBlock];  // log10(1 - p), then the row's log-loss term
        alignas(64) float log_positives[kLogBlock];  // log10(p)
        for (std::size_t start = 0; start < rows; start += kLogBlock) {
            const std::size_t count = std::min(kLogBlock, rows - start);
            read_block(y_true, start, count, truths);
            read_block(y_pred, start, count, probabilities);
            for (std::size_t i = 0; i < count; ++i) log_negatives[i] = 1.0f - probabilities[i];
            log10_f32_block(log_negatives, log_negatives, count);
            log10_f32_block(probabilities, log_positives, count);
            for (std::size_t i = 0; i < count; ++i) {
                log_negatives[i] = log_loss_term(log_negatives[i], log_positives[i], truths[i]);
            }
            for (std::size_t i = 0; i < count; ++i) statistics.log_loss.add<kept>(log_negatives[i]);
        }
    };
    run_both(rows, classes_and_counts, log_loss);
    return statistics;
}

Expected<RegressionStatistics> merge(RegressionStatistics left, const RegressionStatistics& right);
Expected<RegressionSpread> merge(RegressionSpread left, const RegressionSpread& right);
Expected<ClassificationStatistics> merge(ClassificationStatistics left, const ClassificationStatistics& right);

}  // namespace quorvane
