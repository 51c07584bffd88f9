// The row-driven comparison shared by the data and model bias drift reports: one table row per
// metric, a reader that fills a report's values from a metric map, and the walk that compares a
// latest report with its baseline into a FailureReport.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/drift/failure_report.hpp"

namespace quorvane {

enum class Comparison {
    magnitude,     // abs(L) > k × abs(B): a change of sign alone is no drift
    signed_value,  // L > k × B: only a rise is drift
};

enum class DriftNumber {
    magnitude_gap,  // abs(abs(L) − abs(B))
    signed_gap,     // L − B
    absolute_gap,   // abs(L − B)
};

struct BiasMetricRow {
    std::string_view report_key;       // read from both reports
    std::string_view list_name;        // selects the metric in a partial check's list
    std::string_view failure_key;      // written into the failure report
    Comparison comparison;
    DriftNumber number;
    std::string_view prefix;           // the message is prefix + number_text(number)
    std::string_view missing_message;  // construction error when report_key is absent
};

// k = t + 1, and its mirror k' = 1 − t for a negative baseline under a signed comparison, so the
// allowance |B|·t lies above B whatever B's sign (k × B would put it below, failing B against B).
struct Allowance {
    float factor;
    float mirrored_factor;
};

inline Allowance allowance_for(float threshold) { return {threshold + 1.0f, 1.0f - threshold}; }

// Strict, with the product rounded to float first; any NaN makes it false.
bool exceeds_baseline(Comparison comparison, float latest, float baseline, Allowance allowance);

float drift_number(DriftNumber number, float latest, float baseline);

// The row's failure message for the pair, e.g. "Exceed baseline by: 0.25".
std::string drift_message(const BiasMetricRow& row, float latest, float baseline);

// Looks the report keys up in table order; the first missing one fails with its row's message.
template <std::size_t N>
Expected<std::array<float, N>> read_bias_values(const MetricMap& report,
                                                const std::array<BiasMetricRow, N>& table) {
    std::array<float, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto value = report.find(std::string(table[i].report_key));
        if (!value) return make_error(std::string(table[i].missing_message));
        values[i] = *value;
    }
    return values;
}

// One comparison per listed metric, in list order; a metric listed twice rewrites its entry.
template <std::size_t N, class Metric>
FailureReport compare_bias_values(const std::array<BiasMetricRow, N>& table,
                                  const std::array<float, N>& latest,
                                  const std::array<float, N>& baseline,
                                  std::span<const Metric> metrics, float threshold) {
    FailureReport report;
    report.reserve(metrics.size());
    const Allowance allowance = allowance_for(threshold);
    for (const Metric metric : metrics) {
        const auto i = static_cast<std::size_t>(metric);
        if (i >= N) continue;  // not a member of this table
        const BiasMetricRow& row = table[i];
        if (exceeds_baseline(row.comparison, latest[i], baseline[i], allowance)) {
            report.set(std::string(row.failure_key), drift_message(row, latest[i], baseline[i]));
        }
    }
    return report;
}

}  // namespace quorvane
