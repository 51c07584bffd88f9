// Regression: the sums of the first pass and the spread of y_true around their mean (a second
// pass), gathered from number sources, merged, finalised into the eight metrics of
// model_performance_regression; its records and table.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/analyses/metric_row.hpp"
#include "core/error_value.hpp"
#include "core/math/logarithms.hpp"
#include "core/metric_map.hpp"
#include "core/parallel/parallel.hpp"
#include "core/statistics/fields.hpp"
#include "core/statistics/float_total.hpp"
#include "core/statistics/record_codec.hpp"
#include "core/statistics/row_blocks.hpp"
#include "core/statistics/row_range.hpp"

namespace quorvane {

// The second pass: SST = sum (T - mean)^2 around the mean of all rows.
struct RegressionSpread {
    RowRange range;
    float mean = 0.0f;
    FloatTotal squares;

    static constexpr std::string_view kMismatch = "spreads around different means cannot be merged";

    template <class Visit, class... Self>
    static void fields(Visit&& visit, Self&... self) {
        visit(Centre{"mean"}, self.mean...);
        visit(Total{"squares"}, self.squares...);
    }
};

// The sums of the first pass, with d = T - P per row. A single gather also carries the spread
// around its own mean, so it finalises without a second pass; merged statistics do not.
struct RegressionStatistics {
    RowRange range;
    FloatTotal squared_error;     // S = sum d * d
    FloatTotal absolute_error;    // A = sum |d|
    FloatTotal truth;             // sum T, for the mean
    FloatTotal log_difference;    // L = sum (log10(T + 1) - log10(P + 1))
    FloatTotal percentage_error;  // Q = sum |d| / T, signed by T
    float max_error = 0.0f;       // M = max(0, d...); a NaN d never wins the comparison
    std::optional<RegressionSpread> own_spread;

    static constexpr std::string_view kMismatch = "";  // nothing must agree

    template <class Visit, class... Self>
    static void fields(Visit&& visit, Self&... self) {
        visit(Total{"squared_error"}, self.squared_error...);
        visit(Total{"absolute_error"}, self.absolute_error...);
        visit(Total{"truth"}, self.truth...);
        visit(Total{"log_difference"}, self.log_difference...);
        visit(Total{"percentage_error"}, self.percentage_error...);
        visit(Maximum{"max_error"}, self.max_error...);
        visit(Own{"own_spread"}, self.own_spread...);
    }

    // mean = (sum T) * (1 / n), the value the second pass centres on.
    float truth_mean() const noexcept {
        return range.total(truth) * (1.0f / static_cast<float>(range.rows));
    }
};

// Sources have size() and operator[] (row_blocks.hpp); lengths are checked by the caller.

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

// The totals as 32-bit floats and inv = 1 / n.
struct RegressionQuantities {
    float squared_error;     // S
    float absolute_error;    // A
    float spread;            // SST
    float max_error;         // M
    float log_difference;    // L
    float percentage_error;  // Q
    float inv;
};

// No rows fails with "Arrays are emtpy"; a spread around another mean, or over other rows, fails too.
Expected<MetricMap> regression_metrics(const RegressionStatistics& statistics, const RegressionSpread& spread);

struct Regression {
    using Statistics = RegressionStatistics;
    static constexpr RecordKind kind = RecordKind::regression;
    static constexpr std::string_view name = "regression statistics";
    static constexpr std::string_view table = "regression";

    static std::span<const MetricRow<RegressionQuantities>> metrics() noexcept;

    // Both passes over one range of rows: the spread needs only the first group's sum T, so it
    // follows that group on its core while the logarithms run on the other.
    template <Totals kept, class PredSource, class TrueSource>
    static Expected<Statistics> gather(const PredSource& y_pred, const TrueSource& y_true) {
        if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
        RegressionStatistics statistics;
        statistics.range = RowRange::gathered(y_true.size(), kept);
        run_both(
            y_true.size(),
            [&] {
                gather_regression_errors<kept>(y_pred, y_true, statistics);
                if (statistics.range.rows > 0) {
                    statistics.own_spread = gather_regression_spread<kept>(y_true, statistics.truth_mean());
                }
            },
            [&] { gather_regression_logs<kept>(y_pred, y_true, statistics); });
        return statistics;
    }

    static bool consistent(const Statistics&) noexcept { return true; }

    // Without a spread only statistics of one gather (which carry their own) can be finalised.
    static Expected<MetricMap> finalise(const Statistics& statistics);
    static Expected<MetricMap> finalise(const Statistics& statistics, const RegressionSpread& spread) {
        return regression_metrics(statistics, spread);
    }
};

// The second pass's own record.
struct RegressionSpreadFamily {
    using Statistics = RegressionSpread;
    static constexpr RecordKind kind = RecordKind::regression_spread;
    static constexpr std::string_view name = "a regression spread";
    static bool consistent(const Statistics&) noexcept { return true; }
};

}  // namespace quorvane
