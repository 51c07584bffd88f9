// Sums, counts and maxima by sampling group, a block at a time, against the plain definition: each
// row's value added (or compared) on its own into sampling_group(position). Terms are chosen to
// take every path of a block's sum (one float64 unit, a unit that the small terms happen to fit,
// term by term, infinities and NaNs), in blocks that start on and off the windows, for every deal
// implementation this CPU runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "core/statistics/sampling_group_sums.hpp"

namespace quorvane {
namespace {

struct Rows {
    std::uint64_t first_row;
    std::size_t count;
};

const Rows kRows[] = {{0, 1}, {1, 31}, {31, 33}, {0, 512}, {7, 513}, {4064, 4097}, {(std::uint64_t{1} << 40) + 3, 300001}};

std::string implementation_name(DealImplementation implementation) {
    return implementation == DealImplementation::avx512 ? "avx512" : "portable";
}

// A term generator: the i-th term from a pseudo-random word.
struct Terms {
    const char* name;
    float (*term)(std::uint64_t word, std::size_t i);
};

std::uint64_t word_of(std::size_t i) {
    std::uint64_t h = i * 0x9e3779b97f4a7c15u + 12345;
    h = (h ^ (h >> 31)) * 0xbf58476d1ce4e5b9u;
    return h ^ (h >> 29);
}

float mantissa_in(std::uint64_t word, float low, float high) {
    return low + (high - low) * static_cast<float>(word & 0xffffffu) * 0x1p-24f;
}

const Terms kTerms[] = {
    // one binade or two: a single float64 unit holds every block
    {"ordinary", [](std::uint64_t word, std::size_t) { return mantissa_in(word, 30.0f, 70.0f); }},
    // squares of differences on a grid (as of two floats near 50), a few of them tiny: the blocks
    // span 40 binades, and their small terms happen to fit the block's unit
    {"gridded_squares",
     [](std::uint64_t word, std::size_t) {
         const std::int64_t steps = (word >> 40) % 7 == 0 ? static_cast<std::int64_t>(word % 33) - 16
                                                          : static_cast<std::int64_t>(word % 4000001) - 2000000;
         const float d = static_cast<float>(steps) * 0x1p-18f;
         return d * d;
     }},
    // full mantissas from 2^-100 to 2^100 side by side: blocks taken term by term
    {"tiny_and_huge",
     [](std::uint64_t word, std::size_t) {
         const float sign = (word >> 63) != 0 ? -1.0f : 1.0f;
         return sign * std::ldexp(mantissa_in(word, 1.0f, 2.0f), static_cast<int>((word >> 32) % 201) - 100);
     }},
    // subnormals, zeros of both signs and the smallest normals
    {"subnormals",
     [](std::uint64_t word, std::size_t) {
         const float values[] = {0.0f, -0.0f, 0x1p-149f, -0x1p-149f, 0x1.fffffcp-127f, 0x1p-126f, -0x1.8p-140f};
         if (word % 3 == 0) return values[(word >> 8) % std::size(values)];
         std::uint32_t bits = static_cast<std::uint32_t>(word >> 16) & 0x807fffffu;  // exponent 0
         float value;
         std::memcpy(&value, &bits, sizeof value);
         return value;
     }},
    // the largest floats, whose sums pass the float range, and their negatives
    {"largest",
     [](std::uint64_t word, std::size_t) {
         const float value = std::numeric_limits<float>::max() * mantissa_in(word, 0.5f, 1.0f);
         return word % 5 == 0 ? -value : value;
     }},
    // every term of the largest mantissa at its block's top binade but one small term that sets
    // the unit as low as it may go: a sampling group's sum comes near 2^53 units
    {"at_the_bound",
     [](std::uint64_t, std::size_t i) { return i % 512 == 100 ? 0x1p-24f : 0x1.fffffep0f; }},
    // infinities of both signs and NaNs of several payloads among ordinary terms
    {"specials",
     [](std::uint64_t word, std::size_t) {
         const float specials[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::signaling_NaN()};
         return word % 61 == 0 ? specials[(word >> 8) % std::size(specials)] : mantissa_in(word, -1.0f, 1.0f);
     }},
    // negative zeros only
    {"negative_zeros", [](std::uint64_t, std::size_t) { return -0.0f; }},
    // each block in a binade of its own, far from the last: the bucket table moves every block
    {"binade_per_block",
     [](std::uint64_t word, std::size_t i) {
         return std::ldexp(mantissa_in(word, 1.0f, 2.0f), static_cast<int>((i / 512 * 37) % 250) - 125);
     }},
};

// How blocks are cut: ending on windows as the gathers cut them (block_rows), or kLogBlock rows
// from wherever the last one ended.
enum class Cut { on_windows, anywhere };

using SumCase = std::tuple<Rows, Terms, Cut, DealImplementation>;

std::string sum_case_name(const testing::TestParamInfo<SumCase>& info) {
    const auto& [rows, terms, cut, implementation] = info.param;
    return std::string(terms.name) + "_" + std::to_string(rows.count) + "_rows_from_" +
           std::to_string(rows.first_row % 100000) + (cut == Cut::on_windows ? "_on_windows_" : "_anywhere_") +
           implementation_name(implementation);
}

class SamplingGroupSumsCases : public testing::TestWithParam<SumCase> {};

TEST_P(SamplingGroupSumsCases, HoldExactlyTheRowByRowSums) {
    const auto& [rows, terms, cut, implementation] = GetParam();
    std::vector<float> values(rows.count);
    for (std::size_t i = 0; i < rows.count; ++i) values[i] = terms.term(word_of(i), i);

    std::vector<ExactSum> expected(kSamplingGroups);
    for (std::size_t i = 0; i < rows.count; ++i) expected[sampling_group(rows.first_row + i)].add(values[i]);

    std::vector<ExactSum> gathered(kSamplingGroups);
    SamplingGroupSums sums(gathered, implementation);
    for (std::size_t start = 0, count = 0; start < rows.count; start += count) {
        const std::size_t left = rows.count - start;
        count = cut == Cut::on_windows ? block_rows(rows.first_row + start, left) : std::min(left, kLogBlock);
        sums.add(RowBlockGroups(rows.first_row + start, count), values.data() + start);
    }
    sums.flush();
    for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
        ASSERT_TRUE(gathered[g] == expected[g]) << "sampling group " << g;
        std::string gathered_bytes, expected_bytes;
        gathered[g].write_to(gathered_bytes);
        expected[g].write_to(expected_bytes);
        ASSERT_EQ(gathered_bytes, expected_bytes) << "sampling group " << g;
        const float a = gathered[g].rounded(), b = expected[g].rounded();
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "sampling group " << g;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, SamplingGroupSumsCases,
                         testing::Combine(testing::ValuesIn(kRows), testing::ValuesIn(kTerms),
                                          testing::Values(Cut::on_windows, Cut::anywhere),
                                          testing::ValuesIn(supported_deal_implementations())),
                         sum_case_name);

// Rows of one block, from first rows at and off a window's start.
const Rows kBlocks[] = {{0, 0}, {0, 1}, {5, 1}, {31, 1}, {0, 32}, {1, 32}, {17, 100}, {0, 512}, {13, 512}, {31, 512}};

using BlockCase = std::tuple<Rows, DealImplementation>;

std::string block_case_name(const testing::TestParamInfo<BlockCase>& info) {
    const auto& [rows, implementation] = info.param;
    return std::to_string(rows.count) + "_rows_from_" + std::to_string(rows.first_row) + "_" +
           implementation_name(implementation);
}

class DealtBlocks : public testing::TestWithParam<BlockCase> {};

// Each row lands in its sampling group's place of its window, once; every other place keeps the fill.
TEST_P(DealtBlocks, PutEachRowInItsSamplingGroupOfItsWindow) {
    const auto& [rows, implementation] = GetParam();
    const RowBlockGroups groups(rows.first_row, rows.count);
    std::vector<float> values(rows.count);
    for (std::size_t i = 0; i < rows.count; ++i) values[i] = static_cast<float>(i + 1);
    std::vector<float> expected(RowBlockGroups::kMostDealt, -1.0f);
    const std::size_t phase = rows.first_row % kSamplingGroups;
    for (std::size_t i = 0; i < rows.count; ++i) {
        float& place = expected[(phase + i) / kSamplingGroups * kSamplingGroups + sampling_group(rows.first_row + i)];
        ASSERT_EQ(place, -1.0f) << "two rows in one place: " << i;
        place = values[i];
    }
    std::vector<float> dealt(RowBlockGroups::kMostDealt, -1.0f);
    deal_by_sampling_group(implementation, groups, values.data(), -1.0f, dealt.data());
    ASSERT_EQ(groups.windows(), (phase + rows.count + kSamplingGroups - 1) / kSamplingGroups);
    for (std::size_t place = 0; place < groups.windows() * kSamplingGroups; ++place) {
        EXPECT_EQ(dealt[place], expected[place]) << "window " << place / kSamplingGroups << " group "
                                                 << place % kSamplingGroups;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, DealtBlocks,
                         testing::Combine(testing::ValuesIn(kBlocks), testing::ValuesIn(supported_deal_implementations())),
                         block_case_name);

class GroupedBlocks : public testing::TestWithParam<Rows> {};

// The maxima follow the running maximum's rule row by row: a NaN never wins, a zero of either sign
// does not replace the other, a later value wins only when greater.
TEST_P(GroupedBlocks, RaiseMaximaAsTheRowByRowRule) {
    const Rows rows = GetParam();
    const float candidates[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f, -3.0f, 2.5f, 1e30f,
                                -std::numeric_limits<float>::infinity(), 0x1p-149f};
    for (const float start : {0.0f, -std::numeric_limits<float>::infinity()}) {
        std::array<float, kSamplingGroups> expected, raised;
        expected.fill(start);
        raised.fill(start);
        std::vector<float> values(rows.count);
        for (std::size_t i = 0; i < rows.count; ++i) values[i] = candidates[word_of(i) % std::size(candidates)];
        for (std::size_t i = 0; i < rows.count; ++i) {
            float& maximum = expected[sampling_group(rows.first_row + i)];
            if (values[i] > maximum) maximum = values[i];
        }
        raise_maxima_by_sampling_group(RowBlockGroups(rows.first_row, rows.count), values.data(), raised);
        for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
            EXPECT_EQ(std::memcmp(&raised[g], &expected[g], sizeof(float)), 0) << "sampling group " << g;
        }
    }
}

TEST_P(GroupedBlocks, AddCountsAsTheRowByRowSums) {
    const Rows rows = GetParam();
    std::array<std::uint32_t, kSamplingGroups> expected{}, added{};
    std::vector<std::uint32_t> values(rows.count);
    for (std::size_t i = 0; i < rows.count; ++i) values[i] = static_cast<std::uint32_t>(word_of(i) & 0x10101u);
    for (std::size_t i = 0; i < rows.count; ++i) expected[sampling_group(rows.first_row + i)] += values[i];
    add_by_sampling_group(RowBlockGroups(rows.first_row, rows.count), values.data(), added);
    EXPECT_EQ(added, expected);
}

INSTANTIATE_TEST_SUITE_P(Blocks, GroupedBlocks, testing::ValuesIn(kBlocks),
                         [](const testing::TestParamInfo<Rows>& info) {
                             return std::to_string(info.param.count) + "_rows_from_" +
                                    std::to_string(info.param.first_row);
                         });

}  // namespace
}  // namespace quorvane
