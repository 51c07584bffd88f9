// Sampling groups: every row falls in one of kSamplingGroups sampling groups by its position in the
// whole data, and statistics keep, beside their totals, the same statistics of each sampling group.
// Gathers of any chunks (each told the position of its first row) therefore hold the same sampling
// groups, and the spread of a metric over them (sampling_errors.hpp) is the same for every chunking
// and engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane {

inline constexpr std::uint32_t kSamplingGroups = 32;

// Rows are dealt in blocks of kSamplingGroups consecutive rows, each block in an order drawn from a
// hash of its index: sampling groups differ in size by at most one row, and no period in the data
// (rows sorted or interleaved by facet) lines up with a sampling group.
struct BlockOrder {
    std::uint32_t odd = 1;  // an odd multiplier permutes 0..31
    std::uint32_t offset = 0;

    static BlockOrder of_block(std::uint64_t block) noexcept {
        // splitmix64's finaliser: a well-mixed, platform-independent hash of the block index
        std::uint64_t h = block + 0x9e3779b97f4a7c15u;
        h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9u;
        h = (h ^ (h >> 27)) * 0x94d049bb133111ebu;
        h ^= h >> 31;
        return {static_cast<std::uint32_t>(h) | 1u, static_cast<std::uint32_t>(h >> 32)};
    }
    std::uint32_t sampling_group(std::uint64_t row) const noexcept {
        return (static_cast<std::uint32_t>(row % kSamplingGroups) * odd + offset) % kSamplingGroups;
    }
};

inline std::uint32_t sampling_group(std::uint64_t row) noexcept {
    return BlockOrder::of_block(row / kSamplingGroups).sampling_group(row);
}

// out[i] = sampling_group(first_row + i) for i < count, the block's hash taken once per block of
// rows: the loop within a block has no branch and vectorises.
inline void sampling_groups_of(std::uint64_t first_row, std::size_t count, std::uint8_t* out) noexcept {
    std::size_t i = 0;
    while (i < count) {
        const std::uint64_t row = first_row + i;
        const BlockOrder order = BlockOrder::of_block(row / kSamplingGroups);
        const std::size_t in_block = static_cast<std::size_t>(kSamplingGroups - row % kSamplingGroups);
        const std::size_t stop = count - i < in_block ? count : i + in_block;
        for (; i < stop; ++i) out[i] = static_cast<std::uint8_t>(order.sampling_group(first_row + i));
    }
}

// sampling_group for rows visited in order: the block's hash is taken once per block.
class SamplingGroupCursor {
public:
    std::uint32_t operator()(std::uint64_t row) noexcept {
        const std::uint64_t block = row / kSamplingGroups;
        if (block != block_) {
            block_ = block;
            order_ = BlockOrder::of_block(block);
        }
        return order_.sampling_group(row);
    }

private:
    std::uint64_t block_ = ~std::uint64_t{0};
    BlockOrder order_;
};

// The sampling groups of one statistics object: none (gathered without them, or read from a record written
// before they were kept), or kSamplingGroups statistics of the same type, each over its own rows.
template <class Statistics>
using SamplingGroups = std::vector<Statistics>;

// Adds to each sampling group's rows those of `rows` rows from position `first_row` on that fall in it.
template <class Statistics>
void count_sampling_group_rows(SamplingGroups<Statistics>& sampling_groups, std::uint64_t first_row,
                               std::uint64_t rows) {
    std::uint64_t row = first_row;
    const std::uint64_t end = first_row + rows;
    while (row < end) {
        if (row % kSamplingGroups == 0 && end - row >= kSamplingGroups) {
            const std::uint64_t blocks = (end - row) / kSamplingGroups;  // each gives every sampling group one row
            for (Statistics& sampling_group : sampling_groups) sampling_group.range.rows += blocks;
            row += blocks * kSamplingGroups;
        } else {
            ++sampling_groups[sampling_group(row++)].range.rows;
        }
    }
}

}  // namespace quorvane
