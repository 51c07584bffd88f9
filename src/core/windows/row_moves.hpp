// The rows of a column moved to their places in window order, on every core: the one reorder a
// windowed run makes of rows that do not come in time order.
#pragma once

#include <cstddef>
#include <span>

namespace quorvane::windows {

// Writes item `row` of `source` to item positions[row] of `target`, for every row, items of
// `item_size` bytes; positions must be a permutation of [0, rows). source and target must not
// overlap.
void move_rows(const std::byte* source, std::byte* target, std::size_t item_size,
               std::span<const std::ptrdiff_t> positions);

// Whether every position lies in [0, positions.size()), checked on every core.
bool within_rows(std::span<const std::ptrdiff_t> positions);

// Copies `bytes` bytes from source to target, split across the cores.
void copy_bytes(const std::byte* source, std::byte* target, std::size_t bytes);

}  // namespace quorvane::windows
