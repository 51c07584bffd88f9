/*
 * Decides whether one metric drifted and words its failure. compare_bias_values calls
 * exceeds_baseline first, and drift_message only for a pair that exceeded; the text then gets its
 * number from drift_number.
 */
#include "core/drift/bias_drift.hpp"

#include <cmath>

#include "core/drift/document.hpp"

namespace quorvane {

bool exceeds_baseline(Comparison comparison, float latest, float baseline, Allowance allowance) {
    if (comparison == Comparison::magnitude) {
        const float limit = allowance.factor * std::abs(baseline);
        return std::abs(latest) > limit;
    }
    // With threshold 0.25 and baseline -2 the factor is 0.75 and the limit -1.5, so -1.5 passes
    // and -1 drifts. A factor of 1.25 would give -2.5 and fail the baseline itself.
    const float factor = baseline < 0.0f ? allowance.mirrored_factor : allowance.factor;
    const float limit = factor * baseline;
    return latest > limit;
}

float drift_number(DriftNumber number, float latest, float baseline) {
    switch (number) {
        case DriftNumber::magnitude_gap:
            return std::abs(std::abs(latest) - std::abs(baseline));
        case DriftNumber::signed_gap:
            return latest - baseline;
        case DriftNumber::absolute_gap:
            return std::abs(latest - baseline);
    }
    return latest - baseline;  // unreachable: every enumerator is handled above
}

std::string drift_message(const BiasMetricRow& row, float latest, float baseline) {
    std::string message(row.prefix);
    message += number_text(drift_number(row.number, latest, baseline));
    return message;
}

}  // namespace quorvane
