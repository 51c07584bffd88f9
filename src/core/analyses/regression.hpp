// Regression: the sums of the first pass and the spread of y_true around their mean (a second
// pass), gathered from number sources, merged, finalised into the eight metrics of
// model_performance_regression; its records and table.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/analyses/metric_row.hpp"
#include "core/error_value.hpp"
#include "core/math/logarithms.hpp"
#include "core/metric_map.hpp"
#include "core/parallel/parallel.hpp"
#include "core/statistics/fields.hpp"
#include "core/statistics/float_total.hpp"
#include "core/statistics/gather_phases.hpp"
#include "core/statistics/record_codec.hpp"
#include "core/statistics/row_blocks.hpp"
#include "core/statistics/row_range.hpp"
#include "core/statistics/sampling_group_sums.hpp"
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

// No more than the walk: what gather_regression_errors and gather_regression_logs do with each
// block's terms besides.
struct NoBlockTerms {
    template <class... Arguments>
    void operator()(const Arguments&...) const noexcept {}
};

// S, A, sum T and M, block by block from position `first_row` on (blocks end where the sampling
// groups' windows do: block_rows), each block's terms also given to on_block(start, count, T, S's
// terms, A's terms, d).
template <Totals kept, class PredSource, class TrueSource, class OnBlock = NoBlockTerms>
void gather_regression_errors(const PredSource& y_pred, const TrueSource& y_true, RegressionStatistics& statistics,
                              std::uint64_t first_row = 0, OnBlock on_block = {}) {
    const std::size_t rows = y_true.size();
    float m = 0.0f;
    alignas(64) float truths[kLogBlock];
    alignas(64) float predictions[kLogBlock];  // then d = T - P
    alignas(64) float squares[kLogBlock];
    alignas(64) float absolutes[kLogBlock];
    for (std::size_t start = 0, count = 0; start < rows; start += count) {
        count = block_rows(first_row + start, rows - start);
        read_block(y_true, start, count, truths);
        read_block(y_pred, start, count, predictions);
        for (std::size_t i = 0; i < count; ++i) {
            const float d = truths[i] - predictions[i];
            predictions[i] = d;
            squares[i] = d * d;
            absolutes[i] = std::fabs(d);
        }
        for (std::size_t i = 0; i < count; ++i) {
            statistics.squared_error.add<kept>(squares[i]);
            statistics.absolute_error.add<kept>(absolutes[i]);
            statistics.truth.add<kept>(truths[i]);
            if (predictions[i] > m) m = predictions[i];
        }
        on_block(start, count, truths, squares, absolutes, predictions);
    }
    statistics.max_error = m;
}

// L's terms log10(T + 1) - log10(P + 1) and Q's terms |T - P| / T of a block, the logarithms a
// block at a time.
inline void regression_log_terms(const float* truths, const float* predictions, std::size_t count, float* log_terms,
                                 float* shares) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        log_terms[i] = truths[i] + 1.0f;
        shares[i] = predictions[i] + 1.0f;
    }
    log10_f32_block(log_terms, log_terms, count);
    log10_f32_block(shares, shares, count);
    for (std::size_t i = 0; i < count; ++i) {
        log_terms[i] = log_terms[i] - shares[i];
        shares[i] = std::fabs(truths[i] - predictions[i]) / truths[i];
    }
}

// L and Q, block by block from position `first_row` on (blocks end where the sampling groups'
// windows do: block_rows), each block's terms also given to on_block(start, count, L's terms,
// Q's terms).
template <Totals kept, class PredSource, class TrueSource, class OnBlock = NoBlockTerms>
void gather_regression_logs(const PredSource& y_pred, const TrueSource& y_true, RegressionStatistics& statistics,
                            std::uint64_t first_row = 0, OnBlock on_block = {}) {
    const std::size_t rows = y_true.size();
    alignas(64) float truths[kLogBlock];
    alignas(64) float predictions[kLogBlock];
    alignas(64) float log_terms[kLogBlock];
    alignas(64) float shares[kLogBlock];
    for (std::size_t start = 0, count = 0; start < rows; start += count) {
        count = block_rows(first_row + start, rows - start);
        read_block(y_true, start, count, truths);
        read_block(y_pred, start, count, predictions);
        regression_log_terms(truths, predictions, count, log_terms, shares);
        for (std::size_t i = 0; i < count; ++i) {
            statistics.log_difference.add<kept>(log_terms[i]);
            const float share = shares[i];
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
        on_block(start, count, log_terms, shares);
    }
}

// S, A, sum T and M walked over all rows, their terms summed by sampling group into
// `sampling_groups` besides (and each sampling group's maximum taken), `first_row` being the
// position of row 0.
template <class PredSource, class TrueSource>
void walk_regression_errors_by_sampling_group(const PredSource& y_pred, const TrueSource& y_true,
                                              std::uint64_t first_row, RegressionStatistics& statistics,
                                              SamplingGroups<RegressionStatistics>& sampling_groups) {
    using S = RegressionStatistics;
    SamplingGroupSums squared_error(sampling_groups, &S::squared_error),
        absolute_error(sampling_groups, &S::absolute_error), truth(sampling_groups, &S::truth);
    std::array<float, kSamplingGroups> maxima;
    for (std::uint32_t g = 0; g < kSamplingGroups; ++g) maxima[g] = sampling_groups[g].max_error;
    gather_regression_errors<Totals::walk>(
        y_pred, y_true, statistics, first_row,
        [&](std::size_t start, std::size_t count, const float* truths, const float* squares, const float* absolutes,
            const float* differences) {
            const RowBlockGroups rows(first_row + start, count);
            squared_error.add(rows, squares);
            absolute_error.add(rows, absolutes);
            truth.add(rows, truths);
            raise_maxima_by_sampling_group(rows, differences, maxima);
        });
    squared_error.flush();
    absolute_error.flush();
    truth.flush();
    for (std::uint32_t g = 0; g < kSamplingGroups; ++g) sampling_groups[g].max_error = maxima[g];
}

// L and Q walked over all rows, their terms summed by sampling group into `log_difference` and
// `percentage_error` besides (kSamplingGroups sums each), `first_row` being the position of row 0.
template <class PredSource, class TrueSource>
void walk_regression_logs_by_sampling_group(const PredSource& y_pred, const TrueSource& y_true,
                                            std::uint64_t first_row, RegressionStatistics& statistics,
                                            std::vector<ExactSum>& log_difference,
                                            std::vector<ExactSum>& percentage_error) {
    SamplingGroupSums log_sums(log_difference), share_sums(percentage_error);
    gather_regression_logs<Totals::walk>(
        y_pred, y_true, statistics, first_row,
        [&](std::size_t start, std::size_t count, const float* log_terms, const float* shares) {
            const RowBlockGroups rows(first_row + start, count);
            log_sums.add(rows, log_terms);
            share_sums.add(rows, shares);
        });
    log_sums.flush();
    share_sums.flush();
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

// The squares around `centre` of the rows [begin, end) of y_true into their rows' sampling groups,
// `first_row` being the position of row 0.
template <class TrueSource>
void sum_spread_by_sampling_group(const TrueSource& y_true, float centre, std::uint64_t first_row, std::size_t begin,
                                  std::size_t end, SamplingGroups<RegressionSpread>& sampling_groups) {
    alignas(64) float truths[kLogBlock];
    SamplingGroupSums squares(sampling_groups, &RegressionSpread::squares);
    for (std::size_t start = begin, count = 0; start < end; start += count) {
        count = block_rows(first_row + start, end - start);
        read_block(y_true, start, count, truths);
        for (std::size_t i = 0; i < count; ++i) {
            const float centred = truths[i] - centre;
            truths[i] = centred * centred;
        }
        squares.add(RowBlockGroups(first_row + start, count), truths);
    }
    squares.flush();
}

// The sampling groups of a spread gathered in parts (RegressionSpread::mean holding their centre),
// merged in row order, with their rows; the totals' exact sums are theirs together.
inline void spread_sampling_groups_from_parts(RegressionSpread& spread, float centre, std::uint64_t first_row,
                                              const std::vector<SamplingGroups<RegressionSpread>>& parts) {
    spread.sampling_groups = empty_sampling_groups(spread);
    for (RegressionSpread& sampling_group : spread.sampling_groups) sampling_group.mean = centre;
    merge_sampling_group_parts(spread.sampling_groups, parts);
    count_sampling_group_rows(spread.sampling_groups, first_row, spread.range.rows);
    exact_totals_from_sampling_groups(spread);
}

// The spread with its sampling groups, `first_row` being the position of y_true's first row. The
// sampling groups' squares are taken around `sampling_group_centre`, the mean from the exact total
// (the mean that merged statistics have), so they do not depend on how the rows were split. The
// walk around `mean` runs on one thread while `parts` parts of the rows (0: as many as the cores
// left) sum the sampling groups' squares.
template <class TrueSource>
RegressionSpread gather_sampled_regression_spread(const TrueSource& y_true, float mean, float sampling_group_centre,
                                                  std::uint64_t first_row, std::size_t parts = 0) {
    const std::size_t rows = y_true.size();
    RegressionSpread spread;
    spread.range = RowRange::gathered(rows, Totals::both);
    spread.mean = mean;
    const GatherPhase phase{1, parts != 0 ? parts : exact_part_count(rows, 1)};
    std::vector<SamplingGroups<RegressionSpread>> by_part(phase.parts);
    run_gather_phases(
        rows, std::span(&phase, 1),
        [&](std::size_t, std::size_t) { spread.squares.walk = gather_regression_spread<Totals::walk>(y_true, mean).squares.walk; },
        [&](std::size_t, std::size_t index, std::size_t begin, std::size_t end) {
            by_part[index] = empty_sampling_groups(spread);
            sum_spread_by_sampling_group(y_true, sampling_group_centre, first_row, begin, end, by_part[index]);
        },
        [](std::size_t) {});
    spread_sampling_groups_from_parts(spread, sampling_group_centre, first_row, by_part);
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
    // whole data. The totals' walks run as in the one-call analysis, S, A, sum T and M on one thread
    // and L and Q on another, each summing its terms into the sampling groups too (the walks wait
    // on their chains of float additions, and the rows are at hand); once S, A, sum T and M are done,
    // the spread's walk runs (around the walked mean, or past kWalkedRows around the exact one)
    // while `parts` parts of the rows (0: as many as the cores left) sum the squares around the
    // exact mean into the sampling groups.
    template <class PredSource, class TrueSource>
    static Expected<Statistics> gather_sampled(const PredSource& y_pred, const TrueSource& y_true,
                                               std::uint64_t first_row, std::size_t parts = 0) {
        if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
        const std::size_t rows = y_true.size();
        RegressionStatistics statistics;
        statistics.range = RowRange::gathered(rows, Totals::both);
        RegressionSpread spread;
        spread.range = RowRange::gathered(rows, Totals::both);
        float centre = 0.0f;
        // Phase 0: the logarithms' walk, and the errors' walk as its one part; phase 1: the spread's
        // walk and the parts of its squares by sampling group.
        const GatherPhase phases[2] = {{1, 1}, {1, parts != 0 ? parts : exact_part_count(rows, 1)}};
        SamplingGroups<RegressionStatistics> errors_by_group;
        std::vector<SamplingGroups<RegressionSpread>> spread_parts(phases[1].parts);
        // L's and Q's sums by sampling group, from their walk, which may still run after phase 0's part.
        std::vector<ExactSum> log_differences(kSamplingGroups), percentage_errors(kSamplingGroups);
        run_gather_phases(
            rows, phases,
            [&](std::size_t phase, std::size_t) {
                if (phase == 0) {
                    walk_regression_logs_by_sampling_group(y_pred, y_true, first_row, statistics, log_differences,
                                                           percentage_errors);
                } else {
                    spread.mean = statistics.truth_mean();
                    spread.squares.walk = gather_regression_spread<Totals::walk>(y_true, spread.mean).squares.walk;
                }
            },
            [&](std::size_t phase, std::size_t index, std::size_t begin, std::size_t end) {
                if (phase == 0) {
                    errors_by_group = empty_sampling_groups(statistics);
                    walk_regression_errors_by_sampling_group(y_pred, y_true, first_row, statistics, errors_by_group);
                } else {
                    spread_parts[index] = empty_sampling_groups(spread);
                    sum_spread_by_sampling_group(y_true, centre, first_row, begin, end, spread_parts[index]);
                }
            },
            [&](std::size_t phase) {
                if (phase != 0) return;
                // Only the sampling groups and the totals' exact sums change here: the logarithms'
                // walk, which may still run, touches neither (it sums into sums of its own).
                statistics.sampling_groups = std::move(errors_by_group);
                count_sampling_group_rows(statistics.sampling_groups, first_row, rows);
                exact_totals_from_sampling_groups(statistics);
                centre = statistics.exact_truth_mean();
            });
        add_sampling_group_sums(statistics, &RegressionStatistics::log_difference, log_differences);
        add_sampling_group_sums(statistics, &RegressionStatistics::percentage_error, percentage_errors);
        if (rows > 0) {
            spread_sampling_groups_from_parts(spread, centre, first_row, spread_parts);
            statistics.own_spread = std::move(spread);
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
