// The five one-call analyses on values the boundary has read: check the inputs, gather the
// statistics over all rows, finalise the metrics. Sources have size() and operator[] giving each
// item as a float, or as a double rounded to float on reading.
#pragma once

#include <utility>

#include "core/columns/label_vector.hpp"
#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/metrics/classification.hpp"
#include "core/metrics/post_training.hpp"
#include "core/metrics/pre_training.hpp"
#include "core/metrics/regression.hpp"
#include "core/statistics/bias_statistics.hpp"
#include "core/statistics/performance_statistics.hpp"

namespace quorvane {

// Runs body(std::integral_constant<Totals, ...>) with the forms a one-call analysis of `rows`
// rows needs: the float walk up to 2^24 rows, the exact sums past it.
template <class Body>
decltype(auto) with_totals_for(std::size_t rows, Body&& body) {
    if (rows <= kWalkedRows) return body(std::integral_constant<Totals, Totals::walk>{});
    return body(std::integral_constant<Totals, Totals::exact>{});
}

// "Arrays have different lengths" is tested before the empty check of each analysis.
template <class PredSource, class TrueSource>
Expected<MetricMap> regression_analysis(const PredSource& y_pred, const TrueSource& y_true) {
    if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
    if (y_true.size() == 0) return make_error("Arrays are emtpy");
    return with_totals_for(y_true.size(), [&](auto kept) -> Expected<MetricMap> {
        constexpr Totals totals = decltype(kept)::value;
        // The second pass over y_true needs only the first group's sum T: it follows that group on
        // its core while the logarithms run on the other.
        RegressionStatistics statistics;
        statistics.range = RowRange::gathered(y_true.size(), totals);
        RegressionSpread spread;
        run_both(
            y_true.size(),
            [&] {
                gather_regression_errors<totals>(y_pred, y_true, statistics);
                spread = gather_regression_spread<totals>(y_true, statistics.truth_mean());
            },
            [&] { gather_regression_logs<totals>(y_pred, y_true, statistics); });
        return regression_metrics(statistics, spread);
    });
}

template <class PredSource, class TrueSource>
Expected<MetricMap> classification_analysis(const PredSource& y_pred, const TrueSource& y_true) {
    if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
    return with_totals_for(y_true.size(), [&](auto kept) {
        return classification_metrics(gather_classification<decltype(kept)::value>(y_pred, y_true), false);
    });
}

template <class PredSource, class TrueSource>
Expected<MetricMap> logistic_regression_analysis(const PredSource& y_pred, const TrueSource& y_true,
                                                 float decision_threshold) {
    if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
    return with_totals_for(y_true.size(), [&](auto kept) {
        return classification_metrics(gather_logistic_regression<decltype(kept)::value>(y_pred, y_true, decision_threshold), true);
    });
}

// The bias analyses from label vectors; unequal lengths are refused, then an empty facet.
inline Expected<MetricMap> data_bias_analysis(const LabelVector& feature, const LabelVector& ground_truth) {
    if (feature.size() != ground_truth.size()) return make_error("Arrays have different lengths");
    return pre_training_bias(gather_pre_training(feature, ground_truth, totals_for_rows(feature.size())));
}

inline Expected<MetricMap> model_bias_analysis(const LabelVector& feature, const LabelVector& ground_truth,
                                               const LabelVector& prediction) {
    if (feature.size() != ground_truth.size() || feature.size() != prediction.size()) {
        return make_error("Arrays have different lengths");
    }
    return post_training_bias(
        gather_post_training(feature, ground_truth, prediction, totals_for_rows(feature.size())));
}

}  // namespace quorvane
