/*
 * Judges a latest value against a baseline under a threshold, gives the same limits as a printable
 * band, and words the failure. The yes-or-no test and the band compute their edges separately with
 * the same float expressions, so a change to one must be made in the other or published limits
 * will disagree with verdicts. All functions here are stateless.
 */
#include "core/drift/drift_rule.hpp"

#include <cmath>
#include <limits>

#include "core/drift/document.hpp"

namespace quorvane {

bool drifted(const DriftRule& rule, float latest, float baseline, float threshold) noexcept {
    const float raised = threshold + 1.0f;
    const float lowered = 1.0f - threshold;
    switch (rule.comparison) {
        case Comparison::magnitude_above:
            return std::abs(latest) > raised * std::abs(baseline);
        case Comparison::rises_above:
            return latest > (baseline < 0.0f ? lowered : raised) * baseline;
        case Comparison::falls_below:
            // The factors trade places compared with a rise. With threshold 0.25, baseline 4 gives
            // the limit 3 and baseline -4 gives -5; only values strictly below the limit drift.
            return latest < (baseline < 0.0f ? raised : lowered) * baseline;
    }
    return false;
}

AllowanceBand allowance_band(Comparison comparison, float baseline, float threshold) noexcept {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const float raised = threshold + 1.0f;
    const float lowered = 1.0f - threshold;
    // Must come before the switch: the one-sided cases would otherwise pair a NaN edge with an
    // infinite one.
    if (std::isnan(baseline)) return {baseline, baseline};
    switch (comparison) {
        case Comparison::magnitude_above: {
            // The band is symmetric around zero, not around the baseline: baseline -2 with
            // threshold 0.5 gives -3 to 3.
            const float edge = raised * std::abs(baseline);
            return {-edge, edge};
        }
        case Comparison::rises_above:
            return {-infinity, (baseline < 0.0f ? lowered : raised) * baseline};
        case Comparison::falls_below:
            return {(baseline < 0.0f ? raised : lowered) * baseline, infinity};
    }
    return {-infinity, infinity};
}

std::string_view comparison_name(Comparison comparison) noexcept {
    switch (comparison) {
        case Comparison::magnitude_above: return "magnitude";
        case Comparison::rises_above: return "rise";
        case Comparison::falls_below: return "fall";
    }
    return "rise";
}

namespace {

float drift_number(DriftNumber number, float latest, float baseline) noexcept {
    switch (number) {
        case DriftNumber::magnitude_gap: return std::abs(std::abs(latest) - std::abs(baseline));
        case DriftNumber::rise: return latest - baseline;
        case DriftNumber::absolute_gap: return std::abs(latest - baseline);
        // Operands are reversed so that a drop gives a positive number: baseline 4 and latest 2.5
        // give 1.5.
        case DriftNumber::fall: return baseline - latest;
    }
    return latest - baseline;
}

}  // namespace

std::string drift_message(const DriftRule& rule, float latest, float baseline) {
    std::string message(rule.prefix);
    message += number_text(drift_number(rule.number, latest, baseline));
    return message;
}

}  // namespace quorvane
