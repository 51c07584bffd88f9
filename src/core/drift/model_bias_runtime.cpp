/*
 * Applies the shared bias comparison to the post-training metrics, with a constant table holding
 * the rule and texts of each one. A metric map is first turned into an array of floats in table
 * order; the check then compares two such arrays for the metrics the caller lists. The enumerator
 * value is the index into table and arrays alike, so enum, table and analyzer key list must keep
 * one order.
 */
#include "core/drift/model_bias_runtime.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "core/drift/bias_drift.hpp"

namespace quorvane {

namespace {

// Model bias metrics use one key for reading, selecting and reporting, and one message prefix.
constexpr BiasMetricRow model_row(std::string_view key, Comparison comparison, DriftNumber number,
                                  std::string_view missing_message) {
    // The same view fills report_key, list_name and failure_key. The row stores views and copies
    // no text, so arguments must outlive the table, as the string literals below do.
    return {key, key, key, comparison, number, "Exceed baseline by: ", missing_message};
}

using enum Comparison;
using enum DriftNumber;

// Indexed by ModelBiasMetrics. The two signed rows still report the absolute difference; the
// irregular "not present" messages are what callers of the construction already match on.
constexpr std::array<BiasMetricRow, model_bias_metric_count> model_bias_table{{
    model_row("DifferenceInPositivePredictedLabels", magnitude, magnitude_gap,
              "DifferenceInPositivePredictedLabels is not present"),
    model_row("DisparateImpact", signed_value, absolute_gap, "DisparateImpact is not present"),
    model_row("AccuracyDifference", magnitude, magnitude_gap, "AccuracyDifference is not present"),
    model_row("RecallDifference", magnitude, magnitude_gap, "RecallDifference is not present"),
    model_row("DifferenceInConditionalAcceptance", magnitude, magnitude_gap,
              "DifferenceInConditionalAcceptance is not present"),
    model_row("DifferenceInAcceptanceRate", magnitude, magnitude_gap,
              "DifferenceInAcceptanceRates is not present"),
    model_row("SpecialityDifference", magnitude, magnitude_gap, "SpecialityDifference not present"),
    model_row("DifferenceInConditionalRejection", magnitude, magnitude_gap,
              "DifferenceInConditionalRejection not present"),
    model_row("DifferenceInRejectionRate", magnitude, magnitude_gap,
              "DifferenceInRejectionRate is not present"),
    model_row("TreatmentEquity", magnitude, magnitude_gap, "TreatmentEquity is not present"),
    model_row("ConditionalDemographicDesparityPredictedLabels", magnitude, magnitude_gap,
              "ConditionalDemographicDesparityPredictedLabels is not present"),
    model_row("GeneralizedEntropy", signed_value, absolute_gap, "GeneralizedEntropy is not present"),
}};

// The analyzer writes, and map_string_to_metrics accepts, exactly this table's keys.
constexpr bool table_matches_analyzer() {
    for (std::size_t i = 0; i < model_bias_metric_count; ++i) {
        // One comparison per row is enough because model_row uses the key as the list name too. It
        // works by position, so two swapped rows are caught, but the comparison kind and the
        // messages are not checked.
        if (model_bias_table[i].report_key != model_bias_metric_keys[i]) return false;
    }
    return true;
}
// Stops the build when the table and the analyzer's keys diverge; otherwise values could be read
// or reported under the wrong metric.
static_assert(table_matches_analyzer());

}  // namespace

Expected<ModelBiasRuntime> ModelBiasRuntime::from_metric_map(const MetricMap& report) {
    auto values = read_bias_values(report, model_bias_table);
    // Keys are looked up in table order, so a map lacking several yields only the earliest row's
    // message.
    if (!values) return std::move(values).error();
    return ModelBiasRuntime{*values};
}

FailureReport ModelBiasRuntime::runtime_check(const ModelBiasRuntime& baseline,
                                              std::span<const ModelBiasMetrics> metrics,
                                              float threshold) const {
    // For DisparateImpact with baseline 1 and threshold 0.25 the limit is 1.25: latest 1.5 gives
    // "Exceed baseline by: 0.5", while 0.5 gives no entry because only a rise counts.
    // AccuracyDifference goes by size instead, so latest -0.5 against baseline 0.25 exceeds 0.3125
    // and reports 0.25.
    return compare_bias_values(model_bias_table, values, baseline.values, metrics, threshold);
}

}  // namespace quorvane
