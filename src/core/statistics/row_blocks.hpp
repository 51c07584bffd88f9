// What the performance families' gathers share: rows read in blocks of 32-bit floats, and a
// branch-free zeroing mask. Sources have size() and operator[] giving each item as a float, or as
// a double that is rounded to float here (how the number protocol's 64-bit value reaches 32 bits).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvane {

// Rows are taken in blocks: the block's per-row terms and logarithms are computed together
// (vectorised), then the block's rows are summed in order.
inline constexpr std::size_t kLogBlock = 512;

// out[i] = source[start + i] as a float, i < count <= kLogBlock. A source whose elements lie next to
// each other (contiguous_elements()) is copied a block at a time and converted as its operator[]
// converts, which vectorises.
template <class Source>
[[gnu::always_inline]] inline void read_block(const Source& source, std::size_t start, std::size_t count,
                                              float* out) noexcept {
    if constexpr (requires { source.contiguous_elements(); }) {
        if (const char* elements = source.contiguous_elements()) {
            using Element = typename Source::element_type;
            Element block[kLogBlock];
            std::memcpy(block, elements + start * sizeof(Element), count * sizeof(Element));
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = static_cast<float>(static_cast<typename Source::value_type>(block[i]));
            }
            return;
        }
    }
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(source[start + i]);
}

// +0 where `zero`, else `value`: a mask on the bits, so loops over rows stay free of branches.
inline float zero_where(bool zero, float value) noexcept {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) & (static_cast<std::uint32_t>(zero) - 1u));
}

}  // namespace quorvane
