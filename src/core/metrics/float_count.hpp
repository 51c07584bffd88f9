// Row counts kept as integers but reported as the 32-bit float totals that grow by 1.0f per counted
// row. Used by the classification and bias kernels, whose counting loops stay branch-free this way.
#pragma once

#include <algorithm>
#include <cstdint>

namespace quorvane {

// A float total that starts at 0 and gains 1.0f per item is exact up to 2^24 and then stays there
// (2^24 + 1 rounds back to 2^24, ties to even): the same value as the integer count capped at 2^24.
inline float float_count(std::uint64_t count) noexcept {
    return static_cast<float>(std::min<std::uint64_t>(count, std::uint64_t{1} << 24));
}

}  // namespace quorvane
