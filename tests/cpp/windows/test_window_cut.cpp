// Cutting rows into windows: each row's key is integer floor division exactly, and the cut (the
// windows' keys and stops, the stable order and its inverse) is what a stable sort by key gives,
// in one part or split across threads, in order or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/parallel/parallel.hpp"
#include "core/windows/window_cut.hpp"

namespace quorvane::windows {
namespace {

// Compares window_key and the cutting functions with slow, plain equivalents. floor_key gives the
// reference key, first against window_key at hard values, then for whole columns of times drawn by
// times_of. In each cut the survey comes first, since its in_order decides between slicing the
// rows where they lie and sorting them, and sort_by_window takes it as an argument. The last test
// finds the span of keys at which sortable turns false.
constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

std::int64_t wrapped_difference(std::int64_t value, std::int64_t less) {
    // Unsigned subtraction wraps modulo 2^64 where signed overflow would be undefined: -2 less
    // kMost comes out as kMost.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(less));
}

// Floor division of the wrapped difference, one integer division at a time.
std::int64_t floor_key(std::int64_t value, const KeyRule& rule) {
    const std::int64_t difference = wrapped_difference(value, rule.origin);
    const std::int64_t quotient = difference / rule.every;
    // Division truncates toward zero, so a negative difference with a remainder needs one less: -1
    // over 86'400 gives 0 and the key is -1, while -86'400 divides evenly and stays at -1.
    return difference % rule.every != 0 && difference < 0 ? quotient - 1 : quotient;
}

TEST(WindowKey, IsFloorDivisionAtEveryEdge) {
    // The rules put every on both sides of 2^53, where float64 stops holding each integer exactly,
    // and an origin of kMost makes differences wrap.
    const std::vector<KeyRule> rules{{0, 1}, {0, 86'400}, {3'600, 86'400}, {5, 7}, {0, (std::int64_t{1} << 53) - 1},
                                     {0, std::int64_t{1} << 53}, {kMost, kMost}, {0, kMost}};
    std::vector<std::int64_t> values{0, 1, -1, 86'399, 86'400, -86'400, -86'401, kLeast, kMost, kLeast + 1, kMost - 1};
    for (const std::int64_t edge : {std::int64_t{1} << 53, std::int64_t{1} << 52, std::int64_t{1} << 62}) {
        for (const std::int64_t near : {edge - 1, edge, edge + 1}) values.insert(values.end(), {near, -near});
    }
    std::mt19937_64 random(11);
    for (int i = 0; i < 20'000; ++i) {
        // Shifts of 0 to 62 bits keep the sign and spread the draws over small and large
        // magnitudes; unshifted, nearly all would be huge.
        values.push_back(static_cast<std::int64_t>(random()) >> (random() % 63));
    }
    for (const KeyRule& rule : rules) {
        for (const std::int64_t value : values) {
            // Multiples of every, and one either side, where a rounded quotient would err.
            const std::int64_t multiple = wrapped_difference(value, value % rule.every);
            for (const std::int64_t nearby : {value, multiple, wrapped_difference(multiple, 1)}) {
                ASSERT_EQ(window_key(nearby, rule), floor_key(nearby, rule))
                    << nearby << " from " << rule.origin << " every " << rule.every;
            }
        }
    }
}

struct CutCase {
    std::string name;
    std::size_t rows;
    std::int64_t lowest;  // times drawn from [lowest, lowest + width)
    std::int64_t width;
    KeyRule rule;
    bool sorted;
};

std::vector<std::int64_t> times_of(const CutCase& cut) {
    // The row count alone is the seed, so days_in_order and days_at_random draw the same times and
    // differ only in the sort.
    std::mt19937_64 random(cut.rows);
    std::uniform_int_distribution<std::int64_t> draw(0, cut.width - 1);
    std::vector<std::int64_t> times(cut.rows);
    for (std::int64_t& time : times) time = cut.lowest + draw(random);
    if (cut.sorted) std::sort(times.begin(), times.end());
    return times;
}

class WindowCut : public testing::TestWithParam<CutCase> {};

TEST_P(WindowCut, IsTheStableSortByKey) {
    const CutCase& cut = GetParam();
    const std::vector<std::int64_t> times = times_of(cut);
    std::vector<std::int64_t> keys(times.size());
    for (std::size_t row = 0; row < times.size(); ++row) keys[row] = floor_key(times[row], cut.rule);
    std::vector<std::ptrdiff_t> expected(times.size());
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(), [&](std::ptrdiff_t a, std::ptrdiff_t b) { return keys[a] < keys[b]; });
    // Keys 2, 0, 2, 1 put the rows in order 1, 3, 0, 2, with window keys 0, 1, 2 and stops 1, 2,
    // 4: a stop is one past its window's last place, and a key without rows has no entry.
    WindowSlices want;
    for (std::size_t place = 0; place < expected.size(); ++place) {
        const std::int64_t key = keys[expected[place]];
        if (place + 1 == expected.size() || keys[expected[place + 1]] != key) {
            want.keys.push_back(key);
            want.stops.push_back(place + 1);
        }
    }

    const KeySurvey survey = survey_keys(times, cut.rule);
    EXPECT_EQ(survey.lowest, *std::min_element(keys.begin(), keys.end()));
    EXPECT_EQ(survey.highest, *std::max_element(keys.begin(), keys.end()));
    EXPECT_EQ(survey.in_order, std::is_sorted(keys.begin(), keys.end()));
    WindowSlices got;
    // The order is that of the keys, not the times: one_window_times_unsorted has key 0 throughout
    // and so comes this way.
    if (survey.in_order) {
        got = slices_in_order(times, cut.rule);
    } else {
        ASSERT_TRUE(sortable(survey));
        // No row or place is -1, so an entry left unwritten fails the comparisons below.
        std::vector<std::ptrdiff_t> order(times.size(), -1);
        std::vector<std::ptrdiff_t> positions(times.size(), -1);
        got = sort_by_window(times, cut.rule, survey, order, positions);
        ASSERT_EQ(order, expected);
        for (std::size_t place = 0; place < order.size(); ++place) ASSERT_EQ(positions[order[place]], static_cast<std::ptrdiff_t>(place));
    }
    EXPECT_EQ(got.keys, want.keys);
    EXPECT_EQ(got.stops, want.stops);
}

constexpr std::int64_t kDay = 86'400;
const std::size_t kSplit = kParallelRows * 3 + 17;  // split into parts on a machine of several cores

// Negative keys come from times before the origin: with an origin of 3'600, time 0 has key -1. In
// few_rows_many_windows, 5'000 rows over a million possible keys leave most keys without a row.
INSTANTIATE_TEST_SUITE_P(
    Rows, WindowCut,
    testing::Values(CutCase{"one_row", 1, 5, 1, {0, kDay}, false},
                    CutCase{"one_window_times_unsorted", 1'000, 0, kDay, {0, kDay}, false},
                    CutCase{"days_in_order", kSplit, 1'700'000'000, 100 * kDay, {0, kDay}, true},
                    CutCase{"days_at_random", kSplit, 1'700'000'000, 100 * kDay, {0, kDay}, false},
                    CutCase{"across_zero_with_an_origin", kSplit, -50 * kDay, 100 * kDay, {3'600, kDay}, false},
                    CutCase{"before_the_year_one", 20'000, -62'135'596'800 - 30 * kDay, 60 * kDay, {0, kDay}, false},
                    CutCase{"a_key_per_row_in_order", kSplit, -1'000'000, 2'000'000, {0, 1}, true},
                    CutCase{"too_many_counts_for_every_part", kSplit, 0, std::int64_t{3} << 20, {0, 1}, false},
                    CutCase{"few_rows_many_windows", 5'000, 0, 1'000'000, {0, 1}, false}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST(WindowCut, SpansTooWideForCountsAreLeftToTheCaller) {
    // With an every of 1 a time is its own key, so 0 to kMostWindows spans one key more than
    // kMostWindows, and the narrower pair spans exactly that many.
    const std::vector<std::int64_t> times{static_cast<std::int64_t>(kMostWindows), 0};
    EXPECT_FALSE(sortable(survey_keys(times, {0, 1})));
    const std::vector<std::int64_t> narrower{static_cast<std::int64_t>(kMostWindows) - 1, 0};
    EXPECT_TRUE(sortable(survey_keys(narrower, {0, 1})));
    // The highest key less the lowest is 2^64 - 1 here, which wraps to -1 in int64, so a signed
    // span would look small.
    const std::vector<std::int64_t> extremes{kMost, kLeast};
    const KeySurvey survey = survey_keys(extremes, {0, 1});
    EXPECT_FALSE(survey.in_order);
    EXPECT_FALSE(sortable(survey));
}

}  // namespace
}  // namespace quorvane::windows
