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
#include "core/statistics/sampling_groups.hpp"

namespace quorvane {

// The second pass: SST = sum (T - mean)^2 around the mean of all rows.
struct RegressionSpread {
    RowRange range;
    float mean = 0.0f;
    FloatTotal squares;
    SamplingGroups<RegressionSpread> sampling_groups;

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
    SamplingGroups<RegressionStatistics> sampling_groups;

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
    // The same from the exact total: what truth_mean() is once statistics are merged.
    float exact_truth_mean() const noexcept {
        return truth.exact.rounded() * (1.0f / static_cast<float>(range.rows));
    }
};

// Sources have size() and operator[] (row_blocks.hpp); lengths are checked by the caller.

// The regression sums fall into two sets with no data in common, so the two can run on two
// cores; each sum is still one walk in row order.

// S, A, sum T and M.
template <Totals kept, class PredSource, class TrueSource>
void gather_regression_errors(const PredSource& y_pred, const TrueSource& y_true, RegressionStatistics& statistics,
                              SamplingGroupSums<RegressionStatistics> sampled = {}) {
    const std::size_t rows = y_true.size();
    SamplingGroupCursor sampling_group_of;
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
            const float square = d * d;
            const float absolute = std::fabs(d);
            statistics.squared_error.add<kept>(square);
            statistics.absolute_error.add<kept>(absolute);
            statistics.truth.add<kept>(t);
            if (d > m) m = d;
            if (sampled.sampling_groups != nullptr) {
                RegressionStatistics& sampling_group =
                    (*sampled.sampling_groups)[sampling_group_of(sampled.first_row + start + i)];
                sampling_group.squared_error.exact.add_uncounted(square);
                sampling_group.absolute_error.exact.add_uncounted(absolute);
                sampling_group.truth.exact.add_uncounted(t);
                if (d > sampling_group.max_error) sampling_group.max_error = d;
            }
        }
    }
    statistics.max_error = m;
}

// L (the logarithms a block at a time) and Q.
template <Totals kept, class PredSource, class TrueSource>
void gather_regression_logs(const PredSource& y_pred, const TrueSource& y_true, RegressionStatistics& statistics,
                            SamplingGroupSums<RegressionStatistics> sampled = {}) {
    const std::size_t rows = y_true.size();
    SamplingGroupCursor sampling_group_of;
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
            const float log_difference = log_truths[i] - log_predictions[i];
            statistics.log_difference.add<kept>(log_difference);
            const float share = std::fabs(t - predictions[i]) / t;
            if (sampled.sampling_groups != nullptr) {
                RegressionStatistics& sampling_group =
                    (*sampled.sampling_groups)[sampling_group_of(sampled.first_row + start + i)];
                sampling_group.log_difference.exact.add_uncounted(log_difference);
                sampling_group.percentage_error.exact.add_uncounted(share);
            }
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

// The spread with its sampling groups, `first_row` being the position of y_true's first row. The
// sampling groups' squares are taken around `sampling_group_centre`, the mean from the exact total
// (the mean that merged statistics have), so they do not depend on how the rows were split.
template <class TrueSource>
RegressionSpread gather_sampled_regression_spread(const TrueSource& y_true, float mean, float sampling_group_centre,
                                                  std::uint64_t first_row) {
    RegressionSpread spread;
    spread.range = RowRange::gathered(y_true.size(), Totals::both);
    spread.mean = mean;
    spread.sampling_groups = empty_sampling_groups(spread);
    for (RegressionSpread& sampling_group : spread.sampling_groups) sampling_group.mean = sampling_group_centre;
    SamplingGroupCursor sampling_group_of;
    for (std::size_t i = 0; i < y_true.size(); ++i) {
        const float t = static_cast<float>(y_true[i]);
        const float centred = t - mean;
        spread.squares.add<Totals::walk>(centred * centred);
        const float around_sampling_group_centre = t - sampling_group_centre;
        spread.sampling_groups[sampling_group_of(first_row + i)].squares.exact.add_uncounted(
            around_sampling_group_centre * around_sampling_group_centre);
    }
    count_sampling_group_rows(spread.sampling_groups, first_row, y_true.size());
    exact_totals_from_sampling_groups(spread);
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

// Each metric's standard error (sampling_errors.hpp); the spread must be the one finalise takes,
// with the same sampling groups.
MetricMap regression_errors(const RegressionStatistics& statistics, const RegressionSpread& spread);

// The second pass's own record.
struct RegressionSpreadFamily {
    using Statistics = RegressionSpread;
    static constexpr RecordKind kind = RecordKind::regression_spread;
    static constexpr std::string_view name = "a regression spread";
    static bool consistent(const Statistics&) noexcept { return true; }
};

struct Regression {
    using Statistics = RegressionStatistics;
    static constexpr RecordKind kind = RecordKind::regression;
    static constexpr std::string_view name = "regression statistics";
    static constexpr std::string_view table = "regression";
    // Merged statistics finalise with the spread of y_true around their mean, a record of its own.
    using SecondPass = RegressionSpreadFamily;

    static std::span<const MetricRow<RegressionQuantities>> metrics() noexcept;

    // Both passes over one range of rows: the spread needs only the first set's sum T, so it
    // follows that set on its core while the logarithms run on the other.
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

    // Both passes with sampling groups, `first_row` being the position of the first row in the
    // whole data.
    template <class PredSource, class TrueSource>
    static Expected<Statistics> gather_sampled(const PredSource& y_pred, const TrueSource& y_true,
                                               std::uint64_t first_row) {
        if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
        RegressionStatistics statistics;
        statistics.range = RowRange::gathered(y_true.size(), Totals::both);
        statistics.sampling_groups = empty_sampling_groups(statistics);
        const SamplingGroupSums<RegressionStatistics> sampled{&statistics.sampling_groups, first_row};
        run_both(
            y_true.size(), [&] { gather_regression_errors<Totals::walk>(y_pred, y_true, statistics, sampled); },
            [&] { gather_regression_logs<Totals::walk>(y_pred, y_true, statistics, sampled); });
        count_sampling_group_rows(statistics.sampling_groups, first_row, y_true.size());
        exact_totals_from_sampling_groups(statistics);
        if (statistics.range.rows > 0) {
            statistics.own_spread = gather_sampled_regression_spread(y_true, statistics.truth_mean(),
                                                                     statistics.exact_truth_mean(), first_row);
        }
        return statistics;
    }

    static bool consistent(const Statistics&) noexcept { return true; }

    // The finalised quantities of statistics with SST, the spread of their rows around their mean;
    // "Arrays are emtpy" for no rows.
    static Expected<RegressionQuantities> quantities(const Statistics& statistics, float spread);

    // Without a spread only statistics of one gather (which carry their own) can be finalised.
    static Expected<MetricMap> finalise(const Statistics& statistics);
    static Expected<MetricMap> finalise(const Statistics& statistics, const RegressionSpread& spread) {
        return regression_metrics(statistics, spread);
    }
    // The errors of what finalise gives, with the same spread (statistics of one gather carry their own).
    static Expected<MetricMap> standard_errors(const Statistics& statistics);
    static Expected<MetricMap> standard_errors(const Statistics& statistics, const RegressionSpread& spread);
};

}  // namespace quorvane
