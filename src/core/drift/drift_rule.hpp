// The one drift rule of every check: the allowance a threshold gives around a baseline, the
// comparison that says a latest value moved past it, and the failure message. Each metric's
// table row (core/analyses/) names its comparison, number and message prefix.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

enum class Comparison {
    magnitude_above,  // abs(L) > k × abs(B), k = 1 + t: a change of sign alone is no drift
    rises_above,      // L > k × B, k = 1 + t (1 − t for a negative baseline)
    falls_below,      // L < k × B, k = 1 − t (1 + t for a negative baseline)
};

enum class DriftNumber {
    magnitude_gap,  // abs(abs(L) − abs(B))
    rise,           // L − B
    absolute_gap,   // abs(L − B)
    fall,           // B − L
};

struct DriftRule {
    Comparison comparison;
    DriftNumber number;
    std::string_view prefix;  // the message is prefix + number text of the number
};

// Strict, with k × B rounded to float first; false whenever a NaN takes part. For a negative
// baseline under a signed comparison the factor is mirrored, so the allowance |B| × t lies on the
// allowed side of B whatever its sign (k × B would put it on the failing side, failing B against B).
bool drifted(const DriftRule& rule, float latest, float baseline, float threshold) noexcept;

// The latest values that pass against `baseline`: low <= L <= high, an edge infinite where the
// rule allows any move that way; both edges NaN for a NaN baseline (nothing fails then). The edges
// are drifted()'s own k × B, so a value passes exactly when it lies within them.
struct AllowanceBand {
    float low;
    float high;
};
AllowanceBand allowance_band(Comparison comparison, float baseline, float threshold) noexcept;

// The comparison's name as tables are published: "magnitude", "rise", "fall".
std::string_view comparison_name(Comparison comparison) noexcept;

// prefix + the number text of the rule's number, e.g. "Exceeded threshold by 2".
std::string drift_message(const DriftRule& rule, float latest, float baseline);

}  // namespace quorvane
