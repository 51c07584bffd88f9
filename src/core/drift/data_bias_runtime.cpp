/*
 * Binds the generic bias comparison to the pre-training metrics through one constant table.
 * Construction reads a metric map into an array in table order, and the check later walks the
 * chosen metrics, using each enumerator as the index into the table and both value arrays. Row
 * order therefore has to follow the enum, and a compile-time check ties it to the analyzer's own
 * name list.
 */
#include "core/drift/data_bias_runtime.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "core/drift/bias_drift.hpp"

namespace quorvane {

namespace {

using enum Comparison;
using enum DriftNumber;

// Indexed by DataBiasMetrics. The misspelt keys, prefixes and messages are what stored reports and
// their readers already hold.
constexpr std::array<BiasMetricRow, data_bias_metric_count> data_bias_table{{
    {"ClassImbalance", "ClassImbalance", "ClassImbalance",
     magnitude, magnitude_gap, "Exceeded baseline by: ", "ClassImbalance not present"},
    {"DifferenceInProportionOfLabels", "DifferenceInProportionOfLabels", "DfferenceInProportionOfLabels",
     magnitude, magnitude_gap, "Exceed baseline by: ", "DifferenceInProportionOfLabels not present"},
    {"KlDivergence", "KlDivergence", "KlDivergence",
     signed_value, signed_gap, "Execeed baseline by: ", "KlDivergence not present"},
    {"JsDivergence", "JsDivergence", "JsDivergance",
     signed_value, signed_gap, "Execeed baseline by: ", "JsDivergence not present"},
    {"LpNorm", "LpNorm", "LpNorm",
     signed_value, signed_gap, "Exceeded baseline by: ", "LpNorm not present"},
    {"TotalVarationDistance", "TotalVariationDistance", "TotalVariationDistance",
     signed_value, signed_gap, "Exceed baseline by: ", "TotalVariationDifference not present"},
    {"KolmorogvSmirnov", "KolmorogvSmirnov", "KolmorogvSmirnov",
     signed_value, signed_gap, "Exceed baseline by: ", "KolmogorvSmirnov is not present"},
}};

// The analyzer writes, and map_string_to_metric accepts, exactly this table's keys and names.
constexpr bool table_matches_analyzer() {
    for (std::size_t i = 0; i < data_bias_metric_count; ++i) {
        // Keys and names are compared separately because they differ in the total variation row,
        // where the report key lacks an "i" that the list name has. The comparison is pairwise by
        // index, so a reordered row fails as well as a renamed one. failure_key is not covered, so
        // a change there still compiles.
        if (data_bias_table[i].report_key != data_bias_metric_names[i].key) return false;
        if (data_bias_table[i].list_name != data_bias_metric_names[i].name) return false;
    }
    return true;
}
static_assert(table_matches_analyzer());

}  // namespace

Expected<DataBiasRuntime> DataBiasRuntime::from_metric_map(const MetricMap& report) {
    auto values = read_bias_values(report, data_bias_table);
    // Passes on the message of the first missing key in table order; no partly filled object is
    // returned.
    if (!values) return std::move(values).error();
    return DataBiasRuntime{*values};
}

FailureReport DataBiasRuntime::runtime_check(const DataBiasRuntime& baseline,
                                             std::span<const DataBiasMetrics> metrics,
                                             float threshold) const {
    // For LpNorm with baseline 0.5, latest 1 and threshold 0.5 the limit is 0.75, so the entry
    // reads "Exceeded baseline by: 0.5": the distance from the baseline, not from the limit.
    return compare_bias_values(data_bias_table, values, baseline.values, metrics, threshold);
}

}  // namespace quorvane
