// Complete bias reports for the drift tests: every report key at one value, some overridden,
// and a copy that lacks chosen keys.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/metric_map.hpp"

namespace quorvane::testing_reports {

// These are report keys, spelled exactly as the checks look them up, so "TotalVarationDistance"
// has to stay as it is. Correcting a spelling here would leave the reports incomplete and turn
// drift tests into "Invalid metrics body passed" errors.
inline constexpr const char* data_bias_keys[] = {
    "ClassImbalance", "DifferenceInProportionOfLabels", "KlDivergence", "JsDivergence",
    "LpNorm",         "TotalVarationDistance",          "KolmorogvSmirnov"};

inline constexpr const char* model_bias_keys[] = {
    "DifferenceInPositivePredictedLabels",
    "DisparateImpact",
    "AccuracyDifference",
    "RecallDifference",
    "DifferenceInConditionalAcceptance",
    "DifferenceInAcceptanceRate",
    "SpecialityDifference",
    "DifferenceInConditionalRejection",
    "DifferenceInRejectionRate",
    "TreatmentEquity",
    "ConditionalDemographicDesparityPredictedLabels",
    "GeneralizedEntropy"};

using Overrides = std::initializer_list<std::pair<const char*, float>>;

// The fill goes in first and the overrides second, so an override replaces the filled value. A key
// outside the list is added as an extra entry, not rejected.
template <class Keys>
MetricMap report_of(const Keys& keys, float fill, Overrides overrides) {
    MetricMap report;
    for (const char* key : keys) report.insert_or_assign(key, fill);
    for (const auto& [key, value] : overrides) report.insert_or_assign(key, value);
    return report;
}

inline MetricMap data_bias_report(Overrides overrides = {}, float fill = 0.5f) {
    return report_of(data_bias_keys, fill, overrides);
}

inline MetricMap model_bias_report(Overrides overrides = {}, float fill = 0.5f) {
    return report_of(model_bias_keys, fill, overrides);
}

// Builds a new map and leaves the argument untouched. The comparison is exact and case-sensitive,
// and a name the report does not hold removes nothing.
inline MetricMap without(const MetricMap& report, std::initializer_list<std::string> missing) {
    MetricMap copy;
    for (const auto& [key, value] : report) {
        if (std::find(missing.begin(), missing.end(), key) == missing.end()) {
            copy.insert_or_assign(key, value);
        }
    }
    return copy;
}

}  // namespace quorvane::testing_reports
