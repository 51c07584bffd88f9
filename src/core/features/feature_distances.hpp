// The distances between a baseline's and a latest window's statistics of each column, and the
// tests of whether each change is larger than chance at the two sample sizes. Definitions:
// docs/features.md. The verdict (thresholds, the Holm adjustment) is the package's.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/error_value.hpp"
#include "core/features/feature_statistics.hpp"

namespace quorvane::features {

inline constexpr double kNotDefined = std::numeric_limits<double>::quiet_NaN();
// The share an empty bin or category counts as in the population stability index.
inline constexpr double kStabilityFloor = 1e-4;
inline constexpr std::size_t kStabilityBins = 10;  // the baseline's deciles
// Categories expected fewer times than this in either window are pooled before the chi-square test.
inline constexpr double kPoolingExpectation = 5.0;

struct ColumnDistances {
    std::string column;
    bool numbers = true;
    std::uint64_t baseline_rows = 0;
    std::uint64_t latest_rows = 0;
    std::uint64_t baseline_present = 0;  // rows not missing
    std::uint64_t latest_present = 0;
    double kolmogorov_smirnov = kNotDefined;  // numbers
    double wasserstein = kNotDefined;         // numbers, in baseline standard deviations
    double stability_index = kNotDefined;     // over the baseline's deciles, or the categories
    double jensen_shannon = kNotDefined;      // base 2, over the same bins or categories
    double new_share = kNotDefined;           // categories: the latest values' share the baseline never had
    double baseline_missing_share = kNotDefined;
    double latest_missing_share = kNotDefined;
    double missing_change = kNotDefined;  // latest share minus baseline share
    // Whether the change is larger than chance: 1 when there is nothing to compare.
    double distribution_p_value = 1.0;  // two-sample KS (numbers) or chi-square (categories)
    double missing_p_value = 1.0;       // two-proportion z-test
};

// One entry per baseline column, in the baseline's order; the latest statistics must hold the same
// columns of the same kinds.
Expected<std::vector<ColumnDistances>> column_distances(const FeatureStatistics& baseline, const FeatureStatistics& latest);

ColumnDistances number_distances(const NumberStatistics& baseline, const NumberStatistics& latest);
ColumnDistances category_distances(const CategoryStatistics& baseline, const CategoryStatistics& latest);

// The tests' distributions and the distances over two share vectors, exposed for their tests.
// The asymptotic two-sample KS p-value of distance `d` between samples of n and m (Stephens'
// small-sample correction of the limiting Kolmogorov distribution).
double kolmogorov_smirnov_p_value(double d, std::uint64_t n, std::uint64_t m) noexcept;
// P(X >= x) for X chi-square with `degrees` degrees of freedom (a positive integer).
double chi_square_survival(double x, std::uint64_t degrees) noexcept;
// The two-sided p-value of the two-proportion z-test of x of n against y of m.
double two_proportion_p_value(std::uint64_t x, std::uint64_t n, std::uint64_t y, std::uint64_t m) noexcept;
// Over shares that each sum to 1: sum (q - p) ln(q / p) with shares floored at kStabilityFloor.
double stability_index(std::span<const double> baseline, std::span<const double> latest) noexcept;
// sqrt of the Jensen-Shannon divergence in bits (0 to 1).
double jensen_shannon_distance(std::span<const double> baseline, std::span<const double> latest) noexcept;

}  // namespace quorvane::features
