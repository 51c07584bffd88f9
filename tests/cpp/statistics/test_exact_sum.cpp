/*
 * Tests an accumulator that keeps a float sum exactly and rounds it once, when rounded() is
 * called. Terms enter through add or add_repeated, partial sums are joined with merge, and
 * write_to and read_from carry the state through a byte record. Results are compared for equality
 * with no tolerance, since a single correct rounding leaves one possible answer.
 */
#include "core/statistics/exact_sum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace quorvane {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float max_float = std::numeric_limits<float>::max();
constexpr float min_subnormal = std::numeric_limits<float>::denorm_min();

float exact_sum_of(const std::vector<float>& terms) {
    ExactSum sum;
    for (const float term : terms) sum.add(term);
    return sum.rounded();
}

// Reference for terms with exponents in [-20, 20]: a 128-bit fixed point in units of 2^-44, whose
// conversion to float rounds once to nearest.
float fixed_point_sum(const std::vector<float>& terms) {
    // Scaling by 2^44 must leave a whole number, because the cast drops any fraction. The largest
    // trial has 7364 terms, fewer than 2^13, each at most 2^20 in size, so the scaled total stays
    // below 2^77 and fits in 128 bits.
    __int128 total = 0;
    for (const float term : terms) total += static_cast<__int128>(std::ldexp(static_cast<double>(term), 44));
    // Scaling back by a power of two is exact here, so the cast to float is the only rounding
    // step.
    return std::ldexp(static_cast<float>(total), -44);
}

TEST(ExactSum, MatchesARoundedOnceReferenceOnRandomTerms) {
    std::mt19937 generator(20261216);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-19, 20);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<float> terms(static_cast<std::size_t>(1 + trial * 37));
        for (float& term : terms) term = std::ldexp(mantissa(generator), exponent(generator));
        ASSERT_EQ(exact_sum_of(terms), fixed_point_sum(terms)) << "trial " << trial;
    }
}

struct SumCase {
    const char* name;
    std::vector<float> terms;
    float expected;
};

class ExactSumCases : public ::testing::TestWithParam<SumCase> {};

TEST_P(ExactSumCases, RoundsTheExactTotalOnce) {
    const float result = exact_sum_of(GetParam().terms);
    // NaN is unequal to itself and needs its own branch. The sign bit is compared separately
    // because -0.0f == 0.0f holds.
    if (std::isnan(GetParam().expected)) {
        EXPECT_TRUE(std::isnan(result));
    } else {
        EXPECT_EQ(result, GetParam().expected);
        EXPECT_EQ(std::signbit(result), std::signbit(GetParam().expected));
    }
}

const float nan = std::numeric_limits<float>::quiet_NaN();

// Floats just above 2^24 = 16777216 are 2 apart. Adding 1 lands on a tie and goes to the even
// neighbour, 16777216; a further 0.5 passes the tie and gives 16777218. A running float sum would
// lose each 1 in turn. In overflow_then_back the total passes the float range midway and must
// still return to max_float.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExactSumCases,
    ::testing::Values(
        SumCase{"empty", {}, 0.0f},
        SumCase{"negative_zeros_sum_to_positive_zero", {-0.0f, -0.0f}, 0.0f},
        SumCase{"cancellation_keeps_the_small_term", {1e30f, 1.0f, -1e30f}, 1.0f},
        SumCase{"past_two_to_the_24", {16777216.0f, 1.0f, 1.0f}, 16777218.0f},
        SumCase{"tie_rounds_to_even", {16777216.0f, 1.0f}, 16777216.0f},
        SumCase{"above_tie_rounds_up", {16777216.0f, 1.0f, 0.5f}, 16777218.0f},
        SumCase{"subnormals_are_exact", {min_subnormal, min_subnormal, min_subnormal}, 3 * min_subnormal},
        SumCase{"overflow_gives_infinity", {max_float, max_float}, inf},
        SumCase{"overflow_then_back", {max_float, max_float, -max_float}, max_float},
        SumCase{"negative_total", {-3.5f, 1.25f}, -2.25f},
        SumCase{"infinity_stays", {1.0f, inf}, inf},
        SumCase{"both_infinities_give_nan", {inf, -inf}, nan},
        SumCase{"nan_term_gives_nan", {1.0f, nan}, nan}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExactSum, MergingSplitsGivesTheSameTotal) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> value(-1e6f, 1e6f);
    std::vector<float> terms(10000);
    for (float& term : terms) term = value(generator) * value(generator);
    ExactSum whole;
    for (const float term : terms) whole.add(term);
    // Cuts at 0 and at the full size leave one side empty.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4321}, terms.size()}) {
        ExactSum left, right;
        for (std::size_t i = 0; i < cut; ++i) left.add(terms[i]);
        for (std::size_t i = cut; i < terms.size(); ++i) right.add(terms[i]);
        left.merge(right);
        // Different totals can round to the same float, so rounded() alone could hide a lost small
        // term.
        EXPECT_TRUE(left == whole) << "cut at " << cut;
        EXPECT_EQ(left.rounded(), whole.rounded());
    }
}

TEST(ExactSum, RepeatedTermsAreExactForHugeCounts) {
    ExactSum sum;
    sum.add_repeated(1.0f, (std::uint64_t{1} << 40) + 1);
    EXPECT_EQ(sum.rounded(), std::ldexp(1.0f, 40));  // 2^40 + 1 rounds to 2^40
    // Removing 2^40 leaves the 1 that the previous rounding hid, which shows that rounded() does
    // not alter the stored sum.
    sum.add_repeated(-1.0f, std::uint64_t{1} << 40);
    EXPECT_EQ(sum.rounded(), 1.0f);
    ExactSum extremes;
    // The intermediate total is near 2^190, far beyond the float range, and must cancel completely
    // for 0.75 to survive.
    extremes.add_repeated(max_float, std::uint64_t{1} << 62);
    extremes.add_repeated(-max_float, std::uint64_t{1} << 62);
    extremes.add(0.75f);
    EXPECT_EQ(extremes.rounded(), 0.75f);
    ExactSum small;
    small.add_repeated(-0.1f, 3);
    EXPECT_EQ(small.rounded(), exact_sum_of({-0.1f, -0.1f, -0.1f}));
}

TEST(ExactSum, RecordRoundTripKeepsTheValue) {
    for (const std::vector<float>& terms : std::vector<std::vector<float>>{
             {}, {-2.5f, 1e-40f}, {max_float, max_float, 3.0f}, {inf, 1.0f}, {nan}, {-1e30f, 7.0f}}) {
        ExactSum sum;
        for (const float term : terms) sum.add(term);
        std::string record;
        sum.write_to(record);
        std::string_view bytes = record;
        // read_from consumes the view, so an empty view means the whole record was used. The NaN
        // case relies on ExactSum equality holding where float equality would not. Adding 1 to
        // both afterwards shows that the restored sum can keep accumulating.
        ExactSum read;
        ASSERT_TRUE(read.read_from(bytes));
        EXPECT_TRUE(bytes.empty());
        EXPECT_TRUE(read == sum);
        read.add(1.0f);
        sum.add(1.0f);
        EXPECT_TRUE(read == sum);
    }
    std::string_view truncated = "abc";
    ExactSum sum;
    EXPECT_FALSE(sum.read_from(truncated));
}

}  // namespace
}  // namespace quorvane
