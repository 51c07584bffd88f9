// The distribution of one numeric column as exact, mergeable statistics: counts over fixed buckets
// of the float64 value (the same buckets for every data set), the exact sum and sum of squares,
// the extremes, and the missing and infinite counts. Any two row ranges' statistics merge into
// exactly those of one gather over both. Definitions and resolution: docs/features.md.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/columns/strided_values.hpp"
#include "core/features/wide_integer.hpp"

namespace quorvane::features {

// A bucket keeps the sign, the exponent and the highest kMantissaBits bits of the mantissa: its
// width is at most 2^-kMantissaBits of the values in it (0.78 %), whatever the data.
inline constexpr unsigned kMantissaBits = 7;
inline constexpr unsigned kKeyShift = 52 - kMantissaBits;
inline constexpr std::uint32_t kKeyCount = std::uint32_t{1} << (12 + kMantissaBits);

// The float64 bit pattern as an unsigned integer of the same order as the values: the sign bit
// flipped for positives, every bit flipped for negatives (so -0 sorts just below +0).
constexpr std::uint64_t ordered_bits(double value) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto sign = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63);
    return bits ^ (sign | (std::uint64_t{1} << 63));
}

constexpr double value_of_ordered(std::uint64_t ordered) noexcept {
    const bool positive = (ordered >> 63) != 0;
    return std::bit_cast<double>(positive ? ordered ^ (std::uint64_t{1} << 63) : ~ordered);
}

constexpr std::uint32_t bucket_key(double value) noexcept { return static_cast<std::uint32_t>(ordered_bits(value) >> kKeyShift); }

inline constexpr std::uint32_t kPositiveInfinityKey = bucket_key(std::numeric_limits<double>::infinity());
inline constexpr std::uint32_t kNegativeInfinityKey = bucket_key(-std::numeric_limits<double>::infinity());

// The smallest value of a bucket of finite values, and the smallest value above it (the largest
// double for the top bucket).
double bucket_lower_edge(std::uint32_t key) noexcept;
double bucket_upper_edge(std::uint32_t key) noexcept;
// The value of a bucket of finite values nearest zero: any of its values with the mantissa's bits
// below the key's cleared (rounded toward zero to the key's bits; ±0 for the buckets of zeros).
double bucket_cut_value(std::uint32_t key) noexcept;

struct Bucket {
    std::uint32_t key;
    std::uint64_t count;
    bool operator==(const Bucket&) const = default;
};

// Sums in units of 2^-1074 (values) and 2^-2148 (squares): wide enough for 2^64 terms of any double.
using ValueSum = WideInteger<34>;
using SquareSum = WideInteger<67>;

struct NumberStatistics {
    std::uint64_t rows = 0;     // every row, missing ones included
    std::uint64_t missing = 0;  // NaN (a null reaches the gather as NaN)
    std::uint64_t positive_infinities = 0;
    std::uint64_t negative_infinities = 0;
    // Every value that is not missing, infinities in their own two buckets; sorted by key, counts > 0.
    std::vector<Bucket> buckets;
    ValueSum sum;       // of the finite values
    SquareSum squares;  // of the finite values' squares
    double minimum = std::numeric_limits<double>::quiet_NaN();  // of the finite values; NaN when none
    double maximum = std::numeric_limits<double>::quiet_NaN();

    std::uint64_t finite() const noexcept { return rows - missing - positive_infinities - negative_infinities; }
    std::uint64_t present() const noexcept { return rows - missing; }

    void merge(const NumberStatistics& other);
    bool operator==(const NumberStatistics& other) const noexcept;
};

// The mean and the sample standard deviation of the finite values, from the exact sums (each
// rounded a few times at most: docs/features.md); NaN without values (the deviation: below two).
double mean_of(const NumberStatistics& statistics) noexcept;
double standard_deviation_of(const NumberStatistics& statistics) noexcept;
// The exact sums, each rounded once to a double.
double sum_of(const NumberStatistics& statistics) noexcept;
double sum_of_squares_of(const NumberStatistics& statistics) noexcept;

// The statistics of each column, gathered on every core (all columns' rows cut into tasks of a
// few milliseconds that the threads take as they come free). The result does not depend on the
// thread count, on which thread took which rows, or on how the rows are split. Touches no
// interpreter object.
std::vector<NumberStatistics> gather_numbers(std::span<const DirectArray> columns);

}  // namespace quorvane::features
