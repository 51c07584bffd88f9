// Binary classification and logistic regression: counts and sums of (truth, predicted class)
// pairs gathered from number sources (logistic regression takes classes from probabilities and adds
// the log-loss sum), merged, finalised into the seven metrics of model_performance_classification
// or, with LogLoss, the eight of model_performance_logisitic_regression; their records and tables.
// The two families share their state and their table's first seven rows.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// The counts are exact integers, T and P sums of the raw values (a 2 adds 2).
struct ClassificationStatistics {
    RowRange range;
    FloatTotal truth;                  // T
    FloatTotal predicted;              // P
    std::uint64_t true_positives = 0;  // |t - 1| <= eps and |t - p| <= eps
    std::uint64_t true_negatives = 0;  // |t| <= eps and |t - p| <= eps
    std::uint64_t equal = 0;           // exact IEEE equality, no tolerance
    FloatTotal log_loss;               // logistic regression only: sum of the per-row log-loss terms
    SamplingGroups<ClassificationStatistics> sampling_groups;

    static constexpr std::string_view kMismatch = "";  // nothing must agree

    template <class Visit, class... Self>
    static void fields(Visit&& visit, Self&... self) {
        visit(Total{"truth"}, self.truth...);
        visit(Total{"predicted"}, self.predicted...);
        visit(Count{"true_positives"}, self.true_positives...);
        visit(Count{"true_negatives"}, self.true_negatives...);
        visit(Count{"equal"}, self.equal...);
        visit(Total{"log_loss"}, self.log_loss...);
    }
};

// The tests a (truth, predicted class) pair is counted by, each a 0 or 1 in its byte of one word:
// true positive, true negative, equal. The machine epsilon of a float: classes read from float64
// arrays may be off by a rounding. Each test is false when a NaN takes part. Branch-free, so loops
// over rows vectorise.
inline constexpr unsigned kTrueNegativeShift = 8, kEqualShift = 16;
inline std::uint32_t class_pair_tests(float t, float p) noexcept {
    constexpr float epsilon = 0x1p-23f;
    const bool agree = std::fabs(t - p) <= epsilon;
    return static_cast<std::uint32_t>((std::fabs(t - 1.0f) <= epsilon) & agree) |
           static_cast<std::uint32_t>((std::fabs(t) <= epsilon) & agree) << kTrueNegativeShift |
           static_cast<std::uint32_t>(p == t) << kEqualShift;
}

// Adds the tests of at most 255 pairs, summed, to the counts.
inline void add_class_pair_tests(ClassificationStatistics& statistics, std::uint32_t tests) noexcept {
    statistics.true_positives += tests & 0xffu;
    statistics.true_negatives += (tests >> kTrueNegativeShift) & 0xffu;
    statistics.equal += (tests >> kEqualShift) & 0xffu;
}

// The counts of a block of (truth, predicted class) pairs.
inline void count_class_pairs(ClassificationStatistics& statistics, const float* truth, const float* predicted,
                              std::size_t count) noexcept {
    std::uint32_t true_positives = 0, true_negatives = 0, equal = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t tests = class_pair_tests(truth[i], predicted[i]);
        true_positives += tests & 0xffu;
        true_negatives += (tests >> kTrueNegativeShift) & 0xffu;
        equal += tests >> kEqualShift;
    }
    statistics.true_positives += true_positives;
    statistics.true_negatives += true_negatives;
    statistics.equal += equal;
}

// The counts of a block's pairs, each into its row's sampling group (which holds at most
// RowBlockGroups::kMostWindows rows of a block).
inline void count_class_pairs_by_sampling_group(SamplingGroups<ClassificationStatistics>& sampling_groups,
                                                const RowBlockGroups& rows, const float* truth,
                                                const float* predicted) noexcept {
    alignas(64) std::uint32_t tests[kLogBlock];
    for (std::size_t i = 0; i < rows.size(); ++i) tests[i] = class_pair_tests(truth[i], predicted[i]);
    std::array<std::uint32_t, kSamplingGroups> by_group{};
    add_by_sampling_group(rows, tests, by_group);
    for (std::uint32_t g = 0; g < kSamplingGroups; ++g) add_class_pair_tests(sampling_groups[g], by_group[g]);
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
inline float log_loss_term(float log_negative, float log_positive, float t) noexcept {
    const float negative_weight = 1.0f - t;
    return zero_where(negative_weight == 0.0f, log_negative * negative_weight) +
           zero_where(t == 0.0f, log_positive * t);
}

inline float log_loss_term(float p, float t) noexcept {
    return log_loss_term(log10_f32(1.0f - p), log10_f32(p), t);
}

// Classes from decision_threshold <= p (a probability equal to the threshold is positive, a NaN on
// either side negative), over the probabilities in place.
inline void classes_of(float* values, std::size_t count, float decision_threshold) noexcept {
    for (std::size_t i = 0; i < count; ++i) values[i] = zero_where(!(decision_threshold <= values[i]), 1.0f);
}

// Each row's log-loss term from its probability and truth: terms and scratch hold count floats.
inline void log_loss_terms(const float* probabilities, const float* truths, std::size_t count, float* terms,
                           float* scratch) noexcept {
    for (std::size_t i = 0; i < count; ++i) terms[i] = 1.0f - probabilities[i];
    log10_f32_block(terms, terms, count);          // log10(1 - p)
    log10_f32_block(probabilities, scratch, count);  // log10(p)
    for (std::size_t i = 0; i < count; ++i) terms[i] = log_loss_term(terms[i], scratch[i], truths[i]);
}

// Sources have size() and operator[] (row_blocks.hpp); lengths are checked by the caller.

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

// The classes with their counts and T and P, and the log-loss walk, on two cores for large arrays.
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
            classes_of(classes, count, decision_threshold);
            count_class_pairs(statistics, truths, classes, count);
            sum_class_pairs<kept>(statistics, truths, classes, count);
        }
    };
    const auto log_loss = [&] {
        alignas(64) float truths[kLogBlock];
        alignas(64) float probabilities[kLogBlock];
        alignas(64) float terms[kLogBlock];
        alignas(64) float scratch[kLogBlock];
        for (std::size_t start = 0; start < rows; start += kLogBlock) {
            const std::size_t count = std::min(kLogBlock, rows - start);
            read_block(y_true, start, count, truths);
            read_block(y_pred, start, count, probabilities);
            log_loss_terms(probabilities, truths, count, terms, scratch);
            for (std::size_t i = 0; i < count; ++i) statistics.log_loss.add<kept>(terms[i]);
        }
    };
    run_both(rows, classes_and_counts, log_loss);
    return statistics;
}

// A gather with sampling groups, `first_row` being the position of the first row in the whole data,
// for classification or, with a decision threshold, logistic regression. The totals' walks run as
// the one-call analysis runs them, each on one thread (T and P; the log-loss sum, which sums its
// terms into the sampling groups too, as it takes their logarithms anyway); beside them `parts`
// parts of the rows (0: as many as the cores left) sum each row into its sampling group: its counts,
// and T and P into the exact sums. The totals' counts and exact sums are then the sampling groups'
// together.
template <class PredSource, class TrueSource>
ClassificationStatistics gather_sampled_class_pairs(const PredSource& y_pred, const TrueSource& y_true,
                                                    std::uint64_t first_row,
                                                    std::optional<float> decision_threshold = {},
                                                    std::size_t parts = 0) {
    ClassificationStatistics statistics;
    const std::size_t rows = y_true.size();
    statistics.range = RowRange::gathered(rows, Totals::walk);
    statistics.sampling_groups = empty_sampling_groups(statistics);
    const std::size_t walks = decision_threshold ? 2 : 1;
    const GatherPhase phase{walks, parts != 0 ? parts : exact_part_count(rows, walks)};
    std::vector<SamplingGroups<ClassificationStatistics>> by_part(phase.parts);
    std::vector<ExactSum> log_loss_by_group(kSamplingGroups);
    const auto walk = [&](std::size_t, std::size_t which) {
        alignas(64) float truths[kLogBlock];
        alignas(64) float predictions[kLogBlock];
        alignas(64) float terms[kLogBlock];
        alignas(64) float scratch[kLogBlock];
        SamplingGroupSums log_loss(log_loss_by_group);
        for (std::size_t start = 0, count = 0; start < rows; start += count) {
            count = block_rows(first_row + start, rows - start);
            read_block(y_true, start, count, truths);
            read_block(y_pred, start, count, predictions);
            if (which == 0) {
                if (decision_threshold) classes_of(predictions, count, *decision_threshold);
                sum_class_pairs<Totals::walk>(statistics, truths, predictions, count);
            } else {
                log_loss_terms(predictions, truths, count, terms, scratch);
                for (std::size_t i = 0; i < count; ++i) statistics.log_loss.add<Totals::walk>(terms[i]);
                log_loss.add(RowBlockGroups(first_row + start, count), terms);
            }
        }
        log_loss.flush();
    };
    const auto part = [&](std::size_t, std::size_t index, std::size_t begin, std::size_t end) {
        SamplingGroups<ClassificationStatistics>& sampling_groups = by_part[index];
        sampling_groups = empty_sampling_groups(statistics);
        alignas(64) float truths[kLogBlock];
        alignas(64) float predictions[kLogBlock];
        using S = ClassificationStatistics;
        SamplingGroupSums truth(sampling_groups, &S::truth), predicted(sampling_groups, &S::predicted);
        for (std::size_t start = begin, count = 0; start < end; start += count) {
            count = block_rows(first_row + start, end - start);
            read_block(y_true, start, count, truths);
            read_block(y_pred, start, count, predictions);
            if (decision_threshold) classes_of(predictions, count, *decision_threshold);
            const RowBlockGroups groups(first_row + start, count);
            count_class_pairs_by_sampling_group(sampling_groups, groups, truths, predictions);
            truth.add(groups, truths);
            predicted.add(groups, predictions);
        }
        truth.flush();
        predicted.flush();
    };
    run_gather_phases(rows, std::span(&phase, 1), walk, part, [](std::size_t) {});
    merge_sampling_group_parts(statistics.sampling_groups, by_part);
    count_sampling_group_rows(statistics.sampling_groups, first_row, rows);
    counts_from_sampling_groups(statistics);
    exact_totals_from_sampling_groups(statistics);
    add_sampling_group_sums(statistics, &ClassificationStatistics::log_loss, log_loss_by_group);
    return statistics;
}

struct ClassificationQuantities {
    float true_positives, true_negatives, equal;
    float truth;      // T
    float predicted;  // P
    float rows;       // n
    float log_loss_sum;
};

// No rows fails with "Arrays have no data".
Expected<ClassificationQuantities> classification_quantities(const ClassificationStatistics& statistics);
Expected<MetricMap> classification_metrics(const ClassificationStatistics& statistics, bool with_log_loss);

// The counts of a read record are within its rows.
bool classification_counts_consistent(const ClassificationStatistics& statistics) noexcept;

struct Classification {
    using Statistics = ClassificationStatistics;
    static constexpr RecordKind kind = RecordKind::classification;
    static constexpr std::string_view name = "classification statistics";
    static constexpr std::string_view table = "classification";
    static constexpr std::string_view carried_only = "log_loss";  // in the layout both kinds share

    static std::span<const MetricRow<ClassificationQuantities>> metrics() noexcept;

    template <Totals kept, class PredSource, class TrueSource>
    static Expected<Statistics> gather(const PredSource& y_pred, const TrueSource& y_true) {
        if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
        return gather_classification<kept>(y_pred, y_true);
    }
    template <class PredSource, class TrueSource>
    static Expected<Statistics> gather_sampled(const PredSource& y_pred, const TrueSource& y_true,
                                               std::uint64_t first_row) {
        if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
        return gather_sampled_class_pairs(y_pred, y_true, first_row);
    }

    static bool consistent(const Statistics& statistics) noexcept {
        return classification_counts_consistent(statistics);
    }
    static Expected<ClassificationQuantities> quantities(const Statistics& statistics) {
        return classification_quantities(statistics);
    }
    static Expected<MetricMap> finalise(const Statistics& statistics) {
        return classification_metrics(statistics, false);
    }
};

struct LogisticRegression {
    using Statistics = ClassificationStatistics;
    static constexpr RecordKind kind = RecordKind::logistic_regression;
    static constexpr std::string_view name = "logistic regression statistics";
    static constexpr std::string_view table = "logistic";

    static std::span<const MetricRow<ClassificationQuantities>> metrics() noexcept;

    template <Totals kept, class PredSource, class TrueSource>
    static Expected<Statistics> gather(const PredSource& y_pred, const TrueSource& y_true, float decision_threshold) {
        if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
        return gather_logistic_regression<kept>(y_pred, y_true, decision_threshold);
    }
    template <class PredSource, class TrueSource>
    static Expected<Statistics> gather_sampled(const PredSource& y_pred, const TrueSource& y_true,
                                               float decision_threshold, std::uint64_t first_row) {
        if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
        return gather_sampled_class_pairs(y_pred, y_true, first_row, decision_threshold);
    }

    static bool consistent(const Statistics& statistics) noexcept {
        return classification_counts_consistent(statistics);
    }
    static Expected<ClassificationQuantities> quantities(const Statistics& statistics) {
        return classification_quantities(statistics);
    }
    static Expected<MetricMap> finalise(const Statistics& statistics) {
        return classification_metrics(statistics, true);
    }
};

}  // namespace quorvane
