/*
 * Moves column data in parallel, each part of the rows handled by its own call. move_rows scatters
 * items to the places given by `positions` without checking them, so within_rows has to pass first
 * for positions of unknown origin. copy_bytes is the plain case, where the order stays as it is.
 */
#include "core/windows/row_moves.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/parallel/parallel.hpp"

namespace quorvane::windows {

namespace {

// Whole items of a fixed size moved as one load and one store; memcpy keeps it free of alignment
// and aliasing assumptions and compiles to a single move.
template <std::size_t Size>
void move_items(const std::byte* source, std::byte* target, std::span<const std::ptrdiff_t> positions,
                std::size_t begin, std::size_t end) {
    for (std::size_t row = begin; row < end; ++row) {
        // With Size 8, row 3 and position 0, bytes 24 to 31 of the source land in bytes 0 to 7 of
        // the target.
        std::memcpy(target + static_cast<std::size_t>(positions[row]) * Size, source + row * Size, Size);
    }
}

}  // namespace

void move_rows(const std::byte* source, std::byte* target, std::size_t item_size,
               std::span<const std::ptrdiff_t> positions) {
    // Parts share no target item because no position repeats, so they write without locks.
    for_each_part(positions.size(), [&](std::size_t, std::size_t begin, std::size_t end) {
        // Chosen once per part, not per row, so the inner loop runs with a size known at compile
        // time.
        switch (item_size) {
            case 1: return move_items<1>(source, target, positions, begin, end);
            case 2: return move_items<2>(source, target, positions, begin, end);
            case 4: return move_items<4>(source, target, positions, begin, end);
            case 8: return move_items<8>(source, target, positions, begin, end);
            case 16: return move_items<16>(source, target, positions, begin, end);
            default:
                for (std::size_t row = begin; row < end; ++row) {
                    std::memcpy(target + static_cast<std::size_t>(positions[row]) * item_size,
                                source + row * item_size, item_size);
                }
        }
    });
}

bool within_rows(std::span<const std::ptrdiff_t> positions) {
    const auto rows = static_cast<std::ptrdiff_t>(positions.size());
    // One byte per part: the packed bits of vector<bool> would make neighbouring parts race on the
    // same byte.
    std::vector<char> outside(part_count(positions.size()), 0);
    for_each_part(positions.size(), [&](std::size_t part, std::size_t begin, std::size_t end) {
        bool any = false;
        // Tests the range alone; a repeated position passes.
        for (std::size_t row = begin; row < end; ++row) any |= positions[row] < 0 || positions[row] >= rows;
        outside[part] = any;
    });
    return std::find(outside.begin(), outside.end(), 1) == outside.end();
}

void copy_bytes(const std::byte* source, std::byte* target, std::size_t bytes) {
    for_each_part(bytes, [&](std::size_t, std::size_t begin, std::size_t end) {
        std::memcpy(target + begin, source + begin, end - begin);
    });
}

}  // namespace quorvane::windows
