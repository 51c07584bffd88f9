// Rows moved into window order: every item lands at its position whatever its size, in one part
// or split across threads, and positions outside the rows are told before anything moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

#include "core/parallel/parallel.hpp"
#include "core/windows/row_moves.hpp"

namespace quorvane::windows {
namespace {

// Checks move_rows, copy_bytes and within_rows on shuffled positions, over pairings of an item
// size in bytes with a row count. The expected bytes come from a plain loop that copies one item
// at a time. The moved bytes then feed copy_bytes, so both results are held to the same
// expectation. A second test puts one position out of range and expects within_rows to refuse it.
class RowMoves : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(RowMoves, PutEachItemAtItsPosition) {
    const auto [item_size, rows] = GetParam();
    std::mt19937_64 random(item_size * 1'000'003 + rows);
    std::vector<std::ptrdiff_t> positions(rows);
    std::iota(positions.begin(), positions.end(), std::ptrdiff_t{0});
    std::shuffle(positions.begin(), positions.end(), random);
    std::vector<std::byte> source(rows * item_size);
    for (std::byte& item : source) item = static_cast<std::byte>(random());
    std::vector<std::byte> expected(source.size());
    for (std::size_t row = 0; row < rows; ++row) {
        // A position says where a row goes, not where it comes from: with items of 4 bytes and
        // positions[0] = 2, bytes 0 to 3 land at bytes 8 to 11.
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(row * item_size), item_size,
                    expected.begin() + positions[row] * static_cast<std::ptrdiff_t>(item_size));
    }
    std::vector<std::byte> moved(source.size());
    move_rows(source.data(), moved.data(), item_size, positions);
    EXPECT_EQ(moved, expected);
    std::vector<std::byte> copied(moved.size());
    copy_bytes(moved.data(), copied.data(), moved.size());
    EXPECT_EQ(copied, expected);
    EXPECT_TRUE(within_rows(positions));
}

INSTANTIATE_TEST_SUITE_P(SizesAndRows, RowMoves,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4, 8, 12, 16, 28),
                                            ::testing::Values(1, 1'000, kParallelRows + 17)));

TEST(RowMoves, PositionsOutsideTheRowsAreTold) {
    for (const std::size_t rows : {std::size_t{3}, kParallelRows + 5}) {
        std::vector<std::ptrdiff_t> positions(rows);
        std::iota(positions.begin(), positions.end(), std::ptrdiff_t{0});
        EXPECT_TRUE(within_rows(positions));
        for (const std::ptrdiff_t outside : {static_cast<std::ptrdiff_t>(rows), std::ptrdiff_t{-1}}) {
            auto wrong = positions;
            // Only the last entry is wrong, so a check that stops short of it would pass: with 3
            // rows it becomes 3 or -1, the nearest values outside.
            wrong[rows - 1] = outside;
            EXPECT_FALSE(within_rows(wrong)) << rows << " rows, position " << outside;
        }
    }
}

}  // namespace
}  // namespace quorvane::windows
