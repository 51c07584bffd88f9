// The one-call analyses: finalise(gather(all rows)) of a family, on the values the boundary read,
// keeping only the totals the row count needs. Number sources have size() and operator[] giving
// each item as a float, or as a double rounded to float on reading.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "core/analyses/classification.hpp"
#include "core/analyses/data_bias.hpp"
#include "core/analyses/model_bias.hpp"
#include "core/analyses/regression.hpp"
#include "core/columns/column.hpp"
#include "core/columns/label_vector.hpp"
#include "core/error_value.hpp"
#include "core/metric_map.hpp"

namespace quorvane {

// Runs body(std::integral_constant<Totals, ...>) with the forms a one-call analysis of `rows`
// rows needs: the float walk up to 2^24 rows, the exact sums past it.
template <class Body>
decltype(auto) with_totals_for(std::size_t rows, Body&& body) {
    if (rows <= kWalkedRows) return body(std::integral_constant<Totals, Totals::walk>{});
    return body(std::integral_constant<Totals, Totals::exact>{});
}

template <class Statistics>
Expected<MetricMap> finalise_gathered(Expected<Statistics> gathered, Expected<MetricMap> (*finalise)(const Statistics&)) {
    if (!gathered) return std::move(gathered).error();
    return finalise(*gathered);
}

// A performance family over two number sources (and its further arguments); the totals follow
// y_true's rows.
template <class Family, class PredSource, class TrueSource, class... More>
Expected<MetricMap> analyse(const PredSource& y_pred, const TrueSource& y_true, More... more) {
    return with_totals_for(y_true.size(), [&](auto kept) {
        return finalise_gathered(Family::template gather<decltype(kept)::value>(y_pred, y_true, more...),
                                 &Family::finalise);
    });
}

// A bias family over label inputs (the feature's first); the totals follow the feature's rows.
template <class Family, class... Inputs>
Expected<MetricMap> analyse_columns(const LabelInput& feature, const Inputs&... inputs) {
    return finalise_gathered(Family::gather(totals_for_rows(feature.column.size()), feature, inputs...),
                             &Family::finalise);
}

template <class PredSource, class TrueSource>
Expected<MetricMap> regression_analysis(const PredSource& y_pred, const TrueSource& y_true) {
    return analyse<Regression>(y_pred, y_true);
}

template <class PredSource, class TrueSource>
Expected<MetricMap> classification_analysis(const PredSource& y_pred, const TrueSource& y_true) {
    return analyse<Classification>(y_pred, y_true);
}

template <class PredSource, class TrueSource>
Expected<MetricMap> logistic_regression_analysis(const PredSource& y_pred, const TrueSource& y_true,
                                                 float decision_threshold) {
    return analyse<LogisticRegression>(y_pred, y_true, decision_threshold);
}

// The bias analyses over label vectors already taken (a label of 1 is the positive one).
inline LabelInput labels_as_input(const LabelVector& labels) {
    std::vector<std::int64_t> values(labels.begin(), labels.end());
    return {LabelColumn{ElementKind::integer, std::move(values)}, LabelArgument(std::int64_t{1}), LabelMode::label};
}

inline Expected<MetricMap> data_bias_analysis(const LabelVector& feature, const LabelVector& ground_truth) {
    return analyse_columns<DataBias>(labels_as_input(feature), labels_as_input(ground_truth));
}

inline Expected<MetricMap> model_bias_analysis(const LabelVector& feature, const LabelVector& ground_truth,
                                               const LabelVector& prediction) {
    return analyse_columns<ModelBias>(labels_as_input(feature), labels_as_input(ground_truth),
                                      labels_as_input(prediction));
}

}  // namespace quorvane
