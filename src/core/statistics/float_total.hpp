// FloatTotal: a sum over rows of 32-bit terms, kept as the left-to-right float32 walk that stored
// baselines were computed with, as the exact sum, or both. Used by every statistics record.
#pragma once

#include <cstdint>

#include "core/statistics/exact_sum.hpp"

namespace quorvane {

// Up to this many rows a total is the float32 walk in row order (stored baselines depend on its
// rounding); past it, and for merged row ranges, it is the exact sum rounded once.
inline constexpr std::uint64_t kWalkedRows = std::uint64_t{1} << 24;

// Which forms a gather keeps. The one-call analyses keep only the form their size needs; gathers
// over a chunk keep both, so the chunk can be finalised alone or merged.
enum class Totals : std::uint8_t { walk = 1, exact = 2, both = 3 };

constexpr bool keeps_walk(Totals totals) { return (static_cast<unsigned>(totals) & 1u) != 0; }
constexpr bool keeps_exact(Totals totals) { return (static_cast<unsigned>(totals) & 2u) != 0; }

// The forms the one-call analyses need for `rows` rows.
constexpr Totals totals_for_rows(std::uint64_t rows) { return rows <= kWalkedRows ? Totals::walk : Totals::exact; }

struct FloatTotal {
    float walk = 0.0f;
    ExactSum exact;

    template <Totals kept>
    [[gnu::always_inline]] inline void add(float term) noexcept {
        if constexpr (keeps_walk(kept)) walk += term;
        if constexpr (keeps_exact(kept)) exact.add(term);
    }

    // The walk while it covers every row of at most kWalkedRows, else the exact sum.
    float value(bool walk_covers_rows, std::uint64_t rows) const noexcept {
        return walk_covers_rows && rows <= kWalkedRows ? walk : exact.rounded();
    }
};

}  // namespace quorvane
