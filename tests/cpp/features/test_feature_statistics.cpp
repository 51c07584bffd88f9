// Feature statistics: a gather does not depend on the thread count or on how rows are split into
// chunks; the sums are exact and the extremes, missing and infinite values counted; the record
// round-trips and refuses any damaged byte; the tests of chance give their known quantiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/features/feature_distances.hpp"
#include "core/features/feature_statistics.hpp"
#include "core/statistics/little_endian.hpp"
#include "core/statistics/records.hpp"

namespace quorvane::features {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

DirectArray view(const std::vector<double>& values, std::size_t begin = 0, std::size_t end = SIZE_MAX) {
    end = std::min(end, values.size());
    return {reinterpret_cast<const char*>(values.data() + begin), end - begin, sizeof(double), DirectType::float64};
}

NumberStatistics gathered(const std::vector<double>& values, std::size_t begin = 0, std::size_t end = SIZE_MAX) {
    const DirectArray column = view(values, begin, end);
    return gather_numbers(std::span<const DirectArray>(&column, 1)).front();
}

// Values of every awkward kind: both zeros, subnormals, the extremes, infinities, NaN, and enough
// ordinary ones for the gather to run on every core.
std::vector<double> awkward_values() {
    std::mt19937_64 random(7);
    std::normal_distribution<double> normal(3.0, 40.0);
    std::vector<double> values(700'003);
    for (double& value : values) value = normal(random);
    const std::vector<double> specials = {0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308,
                                          std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                          kInfinity, -kInfinity, kNan, 1e300, -1e-300};
    for (std::size_t i = 0; i < specials.size(); ++i) values[i * 50'007] = specials[i];
    return values;
}

TEST(FeatureGather, UnevenChunksMergeIntoExactlyOneGather) {
    const std::vector<double> values = awkward_values();
    const NumberStatistics whole = gathered(values);
    for (const std::vector<std::size_t>& cuts : std::vector<std::vector<std::size_t>>{
             {0, 1, 2, values.size()}, {0, 123'457, 300'000, 300'001, values.size()}, {0, values.size() - 1, values.size()}}) {
        NumberStatistics merged;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) merged.merge(gathered(values, cuts[i], cuts[i + 1]));
        EXPECT_EQ(merged, whole);
    }
    // Several columns in one call (parts spanning column ends) give each column's own statistics.
    const std::vector<double> second(values.rbegin(), values.rend());
    const std::vector<DirectArray> both = {view(second, 5), view(values)};
    const std::vector<NumberStatistics> pair = gather_numbers(both);
    EXPECT_EQ(pair[1], whole);
    EXPECT_EQ(pair[0], gathered(second, 5));
}

TEST(FeatureGather, CountsMissingAndInfiniteValuesAndKeepsTheSumsExact) {
    const std::vector<double> values = {1e308, 1e308, -1e308, -1e308, 1.0, kNan, kInfinity, -kInfinity, kInfinity, 3.0};
    const NumberStatistics statistics = gathered(values);
    EXPECT_EQ(statistics.rows, 10u);
    EXPECT_EQ(statistics.missing, 1u);
    EXPECT_EQ(statistics.positive_infinities, 2u);
    EXPECT_EQ(statistics.negative_infinities, 1u);
    EXPECT_EQ(statistics.finite(), 6u);
    EXPECT_EQ(sum_of(statistics), 4.0);  // a float64 running sum overflows here
    EXPECT_EQ(sum_of_squares_of(statistics), kInfinity);  // 4e616 has no double
    EXPECT_EQ(statistics.minimum, -1e308);
    EXPECT_EQ(statistics.maximum, 1e308);
    std::uint64_t counted = 0;
    for (const Bucket& bucket : statistics.buckets) counted += bucket.count;
    EXPECT_EQ(counted, 9u);

    // Far from zero the deviation is still exact: the sums cancel in integers, not in floats.
    const NumberStatistics offset = gathered({1e9 + 1, 1e9 + 2, 1e9 + 3});
    EXPECT_EQ(mean_of(offset), 1e9 + 2);
    EXPECT_EQ(standard_deviation_of(offset), 1.0);
    EXPECT_EQ(sum_of_squares_of(gathered({3.0, -4.0, 5e-324})), 25.0);
    EXPECT_TRUE(std::isnan(standard_deviation_of(gathered({kNan, 2.0}))));
}

// The statistics row by row, each value's bucket counted in a map, its mantissa and its square
// added at their own weight, the extremes compared one by one: what the gather's per-block,
// per-lane sums, dense counts and runs folded together must equal bit for bit.
NumberStatistics gathered_row_by_row(const std::vector<double>& values) {
    NumberStatistics expected;
    expected.rows = values.size();
    std::map<std::uint32_t, std::uint64_t> counts;
    for (const double value : values) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        const auto exponent = static_cast<std::size_t>((bits >> 52) & 0x7ff);
        const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
        if (exponent == 0x7ff && fraction != 0) {
            ++expected.missing;
            continue;
        }
        ++counts[bucket_key(value)];
        if (exponent == 0x7ff) {
            ++((bits >> 63) != 0 ? expected.negative_infinities : expected.positive_infinities);
            continue;
        }
        const std::uint64_t mantissa = fraction | (std::uint64_t{exponent != 0} << 52);
        const std::size_t index = std::max<std::size_t>(exponent, 1);
        expected.sum.add_shifted(mantissa, index - 1, (bits >> 63) != 0);
        expected.squares.add_shifted(static_cast<unsigned __int128>(mantissa) * mantissa, 2 * index - 2, false);
        if (std::isnan(expected.minimum) || ordered_bits(value) < ordered_bits(expected.minimum)) expected.minimum = value;
        if (std::isnan(expected.maximum) || ordered_bits(value) > ordered_bits(expected.maximum)) expected.maximum = value;
    }
    for (const auto& [key, count] : counts) expected.buckets.push_back({key, count});
    return expected;
}

TEST(FeatureGather, SumsEqualTheRowByRowSumsForAnyValues) {
    constexpr double kLargest = std::numeric_limits<double>::max();
    constexpr double kSmallestNormal = std::numeric_limits<double>::min();
    const std::vector<std::vector<double>> tables = {
        {0.0, -0.0, 5e-324, -5e-324, 1.5e-310, -2.2250738585072009e-308, kSmallestNormal, 3e-162, -1e-170},
        {kLargest, kLargest, -kLargest, kLargest, 1e308, kInfinity, kNan},
        {1e9 + 1e-7, 1e9 - 3e-7, -1e9, 1e9 + 0.5, 1e-9},
        std::vector<double>(1'200'007, kLargest),  // folds: the low mantissa bits all set
        std::vector<double>(1'100'000, -std::nextafter(1.0, 2.0)),
    };
    for (const std::vector<double>& table : tables) {
        const NumberStatistics statistics = gathered(table);
        const NumberStatistics expected = gathered_row_by_row(table);
        EXPECT_EQ(statistics.sum, expected.sum) << table.size();
        EXPECT_EQ(statistics.squares, expected.squares) << table.size();
    }
    // Mixed signs and exponents over many rows, the lanes and parts each seeing a different mix.
    std::vector<double> mixed = awkward_values();
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = std::ldexp(mixed[i], static_cast<int>(random() % 2000) - 1000);
    const NumberStatistics statistics = gathered(mixed);
    const NumberStatistics expected = gathered_row_by_row(mixed);
    EXPECT_EQ(statistics.sum, expected.sum);
    EXPECT_EQ(statistics.squares, expected.squares);
}

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// NaNs of both signs, quiet and signalling, some whose payload lies only below the key's bits (so
// their bucket key is an infinity's), and both infinities.
const std::vector<double> kSpecials = {kNan, -kNan, from_bits(0x7ff0000000000001), from_bits(0xfff0000000000001),
                                       from_bits(0x7ff4000000000000), kInfinity, -kInfinity};

// One value of an awkward kind, drawn from `random`: specials, zeros, subnormals, the extremes,
// huge and tiny exponents, powers of two (no mantissa bits), ordinary numbers; both signs.
double awkward_value(std::mt19937_64& random) {
    const std::uint64_t sign = (random() & 1) << 63;
    const std::uint64_t fraction = random() & ((std::uint64_t{1} << 52) - 1);
    switch (random() % 10) {
        case 0: return kSpecials[random() % kSpecials.size()];
        case 1: return from_bits(sign);                                               // ±0
        case 2: return from_bits(sign | (fraction >> (random() % 52)) | 1);           // subnormal
        case 3: return from_bits(sign | 0x7fefffffffffffff);                          // ±max
        case 4: return from_bits(sign | (std::uint64_t{2046 - random() % 40} << 52) | fraction);  // huge
        case 5: return from_bits(sign | (std::uint64_t{1 + random() % 40} << 52) | fraction);     // tiny
        case 6: return from_bits(sign | (std::uint64_t{1 + random() % 2046} << 52));   // a power of two
        default: return from_bits(sign | (std::uint64_t{1013 + random() % 20} << 52) | fraction);
    }
}

struct GatherCase {
    const char* name;
    std::vector<double> (*make)(std::size_t rows);
};

std::vector<double> every_kind_mixed(std::size_t rows) {
    std::mt19937_64 random(rows);
    std::vector<double> values(rows);
    for (double& value : values) value = awkward_value(random);
    return values;
}

// Ordinary values with a rare special: most runs of rows hold none, a few one each.
std::vector<double> rare_specials(std::size_t rows) {
    std::mt19937_64 random(rows + 1);
    std::normal_distribution<double> normal(-2.0, 30.0);
    std::vector<double> values(rows);
    for (double& value : values) value = random() % 3000 == 0 ? kSpecials[random() % kSpecials.size()] : normal(random);
    return values;
}

// Stretches of 700 rows of one kind each: NaNs only, zeros only, subnormals only, powers of two only.
std::vector<double> stretches_of_one_kind(std::size_t rows) {
    std::mt19937_64 random(rows + 2);
    std::vector<double> values(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::uint64_t sign = (random() & 1) << 63;
        switch (i / 700 % 4) {
            case 0: values[i] = kSpecials[random() % 5]; break;
            case 1: values[i] = from_bits(sign); break;
            case 2: values[i] = from_bits(sign | (random() & ((std::uint64_t{1} << 52) - 1)) | 1); break;
            default: values[i] = from_bits(sign | (std::uint64_t{1 + random() % 2046} << 52)); break;
        }
    }
    return values;
}

// The extremes of both signs: every low mantissa bit set, the largest terms the folds take.
std::vector<double> largest_of_both_signs(std::size_t rows) {
    std::vector<double> values(rows);
    for (std::size_t i = 0; i < rows; ++i) values[i] = i % 7 == 3 ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    return values;
}

class FeatureGatherAgainstRowByRow : public ::testing::TestWithParam<std::tuple<GatherCase, std::size_t>> {};

// Every statistic equals the row-by-row one at sizes on both sides of the gather's boundaries (its
// runs of 512 rows, its four lanes, its tasks of 2^18 rows, its folds every 2^19 rows, the 2^18
// rows from which it splits across threads), whole, in chunks cut anywhere, as float32, and
// through a stride.
TEST_P(FeatureGatherAgainstRowByRow, EveryStatisticIsExact) {
    const auto& [kind, rows] = GetParam();
    const std::vector<double> values = kind.make(rows);
    const NumberStatistics expected = gathered_row_by_row(values);
    EXPECT_EQ(gathered(values), expected);
    NumberStatistics merged = gathered(values, 0, rows / 3 + 1);
    merged.merge(gathered(values, rows / 3 + 1, rows));
    EXPECT_EQ(merged, expected);

    const std::vector<float> narrow(values.begin(), values.end());
    const DirectArray narrow_column = {reinterpret_cast<const char*>(narrow.data()), narrow.size(), sizeof(float),
                                       DirectType::float32};
    EXPECT_EQ(gather_numbers(std::span<const DirectArray>(&narrow_column, 1)).front(),
              gathered_row_by_row(std::vector<double>(narrow.begin(), narrow.end())));

    std::vector<double> every_other;
    for (std::size_t i = 0; i < rows; i += 2) every_other.push_back(values[i]);
    const DirectArray strided = {reinterpret_cast<const char*>(values.data()), every_other.size(), 2 * sizeof(double),
                                 DirectType::float64};
    EXPECT_EQ(gather_numbers(std::span<const DirectArray>(&strided, 1)).front(), gathered_row_by_row(every_other));
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndSizes, FeatureGatherAgainstRowByRow,
    ::testing::Combine(::testing::Values(GatherCase{"every_kind_mixed", every_kind_mixed}, GatherCase{"rare_specials", rare_specials},
                                         GatherCase{"stretches_of_one_kind", stretches_of_one_kind},
                                         GatherCase{"largest_of_both_signs", largest_of_both_signs}),
                       ::testing::Values(1, 7, 511, 513, 2049, (std::size_t{1} << 18) + 3, (std::size_t{1} << 20) + 517)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param)); });

TEST(FeatureGather, BucketsAreTheValueCutToItsMantissaBits) {
    for (const double value : {1.0, 1.0078125, -1.0, 0.3, -2.5e-310, 123456.789}) {
        const std::uint32_t key = bucket_key(value);
        EXPECT_LE(bucket_lower_edge(key), value);
        EXPECT_GT(bucket_upper_edge(key), value);
        EXPECT_LE(bucket_upper_edge(key) - bucket_lower_edge(key), std::fabs(value) / (1 << kMantissaBits) + 1e-300);
        // The cut value lies in the bucket, on the value's side of zero and no farther from it.
        const double cut = bucket_cut_value(key);
        EXPECT_EQ(bucket_key(cut), key) << value;
        EXPECT_EQ(std::signbit(cut), std::signbit(value)) << value;
        EXPECT_LE(std::fabs(cut), std::fabs(value)) << value;
    }
    EXPECT_EQ(bucket_cut_value(bucket_key(-1.0078124)), -1.0);
    EXPECT_EQ(bucket_cut_value(bucket_key(300.7)), 300.0);
    EXPECT_TRUE(std::signbit(bucket_cut_value(bucket_key(-0.0))));
    EXPECT_EQ(bucket_cut_value(bucket_key(std::numeric_limits<double>::max())), 0x1.fep1023);
    EXPECT_LT(bucket_key(-0.0), bucket_key(0.0));
    EXPECT_EQ(bucket_key(1.0), bucket_key(1.0078124));
    EXPECT_NE(bucket_key(1.0), bucket_key(1.0078125));
}

FeatureStatistics small_statistics() {
    const std::vector<double> values = {1.5, kNan, -kInfinity, 2.0, 1e-5};
    CategoryStatistics colours;
    colours.rows = 5;
    colours.missing = 1;
    colours.counts = {{"blue", 3}, {"red", 1}};
    return *feature_statistics(5, {"x", "colour"}, {gathered(values), colours});
}

TEST(FeatureRecord, RoundTripsAndRefusesEveryFlippedBit) {
    const FeatureStatistics statistics = small_statistics();
    const std::string record = to_bytes(statistics);
    ASSERT_TRUE(from_bytes(record));
    EXPECT_EQ(*from_bytes(record), statistics);
    for (std::size_t bit = 0; bit < record.size() * 8; ++bit) {
        std::string damaged = record;
        damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
        const auto read = from_bytes(damaged);
        ASSERT_FALSE(read) << "bit " << bit;
        EXPECT_NE(read.error().message.find("feature statistics"), std::string::npos);
    }
    EXPECT_FALSE(from_bytes(record.substr(0, record.size() - 1)));
}

// Bytes sealed with a fresh checksum whose contents do not add up are refused all the same.
TEST(FeatureRecord, RefusesResealedContentsThatDoNotAddUp) {
    std::string body = to_bytes(small_statistics());
    body.resize(body.size() - 4);
    body[8] = 6;  // the rows: 6, where every count adds up to 5
    little_endian::put(body, record_checksum(body));
    const auto read = from_bytes(body);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "not a record of feature statistics of this version");
}

TEST(FeatureRecord, MergeRefusesDifferentColumns) {
    const FeatureStatistics statistics = small_statistics();
    FeatureStatistics renamed = statistics;
    renamed.columns[1].name = "shade";
    const auto merged = merge(statistics, renamed);
    ASSERT_FALSE(merged);
    EXPECT_NE(merged.error().message.find("'colour' (categories) beside 'shade'"), std::string::npos);
    const auto twice = merge(statistics, statistics);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->rows, 10u);
    EXPECT_EQ(std::get<CategoryStatistics>(twice->columns[1].statistics).counts[0].count, 6u);
}

// Known quantiles: chi-square 95 % points, the Kolmogorov distribution's 5 % point for large
// samples, the normal two-sided 5 % point.
TEST(FeatureTests, GiveTheirKnownQuantiles) {
    EXPECT_NEAR(chi_square_survival(3.841458820694124, 1), 0.05, 1e-9);
    EXPECT_NEAR(chi_square_survival(5.991464547107979, 2), 0.05, 1e-9);
    EXPECT_NEAR(chi_square_survival(18.307038053275146, 10), 0.05, 1e-9);
    EXPECT_NEAR(chi_square_survival(1118.9480046, 1000), 0.005, 1e-6);
    EXPECT_EQ(chi_square_survival(0.0, 3), 1.0);
    const std::uint64_t large = 100'000'000;
    EXPECT_NEAR(kolmogorov_smirnov_p_value(1.3580986393225505 * std::sqrt(2.0 / large), large, large), 0.05, 1e-4);
    EXPECT_EQ(kolmogorov_smirnov_p_value(0.0, 10, 10), 1.0);
    // 30 of 1000 against 60 of 1000: z = 0.03 / sqrt(0.045 * 0.955 * 0.002) = 3.2349...
    EXPECT_NEAR(two_proportion_p_value(30, 1000, 60, 1000), std::erfc(3.2349 / std::sqrt(2.0)), 1e-5);
    EXPECT_EQ(two_proportion_p_value(0, 1000, 0, 1000), 1.0);
}

TEST(FeatureDistances, CategoriesSeeNewValuesAndRefuseOtherColumns) {
    CategoryStatistics baseline{100, 0, {{"a", 50}, {"b", 50}}};
    CategoryStatistics latest{100, 10, {{"a", 40}, {"b", 40}, {"c", 10}}};
    const ColumnDistances distances = category_distances(baseline, latest);
    EXPECT_DOUBLE_EQ(distances.new_share, 10.0 / 90);
    EXPECT_DOUBLE_EQ(distances.missing_change, 0.1);
    EXPECT_LT(distances.distribution_p_value, 0.01);
    EXPECT_LT(distances.missing_p_value, 0.01);
    const FeatureStatistics one = *feature_statistics(100, {"kind"}, {baseline});
    const FeatureStatistics other = *feature_statistics(100, {"sort"}, {latest});
    EXPECT_FALSE(column_distances(one, other));
}

}  // namespace
}  // namespace quorvane::features
