#include "core/drift/drift_rule.hpp"

#include <cmath>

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
            return latest < (baseline < 0.0f ? raised : lowered) * baseline;
    }
    return false;
}

namespace {

float drift_number(DriftNumber number, float latest, float baseline) noexcept {
    switch (number) {
        case DriftNumber::magnitude_gap: return std::abs(std::abs(latest) - std::abs(baseline));
        case DriftNumber::rise: return latest - baseline;
        case DriftNumber::absolute_gap: return std::abs(latest - baseline);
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
