/*
 * Turns gathered counts and sums of truth and predicted class pairs into named classification
 * metrics. A finished ClassificationStatistics becomes one set of floats, and a table of formulas
 * is evaluated over that set to give the metric map. Logistic regression reuses the classification
 * table with a log-loss row appended, so a change to a shared row alters both families. The tables
 * also carry the rule for judging drift against a baseline.
 */
#include "core/analyses/classification.hpp"

#include "core/analyses/family.hpp"

#include <string>

namespace quorvane {

namespace {

using Q = ClassificationQuantities;
using enum Comparison;
using enum DriftNumber;

// A classification metric fails when it falls below (1 − t) × baseline.
constexpr MetricRow<Q> row(std::string_view key, float (*formula)(const Q&)) {
    // One spelling serves as all three of the row's names here, whereas the bias tables can give
    // them different spellings.
    return {key, key, key, formula, {falls_below, fall, "Below threshold by "}, "Invalid regression report"};
}

// T is a sum of raw truths, so it equals the number of positive rows only for 0/1 labels. Truths
// 1,1,0,0 against classes 1,0,0,0 give 1/2 = 0.5.
float recall_positive(const Q& q) { return q.true_positives / q.truth; }
float recall_negative(const Q& q) { return q.true_negatives / (q.rows - q.truth); }
float precision_positive(const Q& q) { return q.true_positives / q.predicted; }

// No denominator is guarded: 0/0 is stored as NaN, k/0 as infinity.
const auto classification_rows = std::to_array<MetricRow<ClassificationQuantities>>({
    // half the product of the recalls, not their mean: that is what stored reports hold
    row("BalancedAccuracy", [](const Q& q) { return recall_positive(q) * recall_negative(q) * 0.5f; }),
    row("PrecisionPositive", precision_positive),
    row("PrecisionNegative", [](const Q& q) { return q.true_negatives / (q.rows - q.predicted); }),
    row("RecallPositive", recall_positive),
    row("RecallNegative", recall_negative),
    row("Accuracy", [](const Q& q) { return q.equal * (1.0f / q.rows); }),
    row("F1Score",
        [](const Q& q) {
            // The same four rows have recall 0.5 and precision 1, giving 1 × 1 / 1.5 ≈ 0.667. When
            // both rates are 0 the result is 0/0, hence NaN.
            const float recall = recall_positive(q);
            const float precision = precision_positive(q);
            return (recall + recall) * precision / (recall + precision);
        }),
});

// The classification rows, then LogLoss: S × (−(1/n)); a loss that rises is drift, reported like a
// regression error.
const auto logistic_regression_rows = with_row(
    classification_rows,
    MetricRow<Q>{"LogLoss", "LogLoss", "LogLoss", [](const Q& q) { return q.log_loss_sum * (-(1.0f / q.rows)); },
                 {rises_above, rise, "Exceeded threshold by "}, "Invalid regression report"});

}  // namespace

std::span<const MetricRow<ClassificationQuantities>> Classification::metrics() noexcept { return classification_rows; }

std::span<const MetricRow<ClassificationQuantities>> LogisticRegression::metrics() noexcept {
    return logistic_regression_rows;
}

// A row with truth 1 and class 1 enters both equal and true_positives, so equal is bounded
// separately from the other two counts.
bool classification_counts_consistent(const ClassificationStatistics& statistics) noexcept {
    return statistics.equal <= statistics.range.rows &&
           counts_within(statistics.range.rows, {statistics.true_positives, statistics.true_negatives});
}

Expected<ClassificationQuantities> classification_quantities(const ClassificationStatistics& statistics) {
    const RowRange& range = statistics.range;
    if (range.rows == 0) return make_error("Arrays have no data");
    // The initialisers are positional and all floats, so their order must follow the struct's
    // declaration; two swapped entries would still compile.
    return ClassificationQuantities{static_cast<float>(statistics.true_positives),
                                    static_cast<float>(statistics.true_negatives),
                                    static_cast<float>(statistics.equal),
                                    range.total(statistics.truth),
                                    range.total(statistics.predicted),
                                    static_cast<float>(range.rows),
                                    range.total(statistics.log_loss)};
}

Expected<MetricMap> classification_metrics(const ClassificationStatistics& statistics, bool with_log_loss) {
    auto q = classification_quantities(statistics);
    if (!q) return std::move(q).error();
    if (with_log_loss) return metric_map_of(logistic_regression_rows, *q);
    return metric_map_of(classification_rows, *q);
}

}  // namespace quorvane
