/*
 * Measures how far a latest window's column statistics lie from a baseline's, and how likely such
 * a change is by chance. column_distances pairs the columns by name and sends each pair to
 * number_distances or category_distances. Both start from the shared row and missing-cell figures,
 * then walk the two sorted lists side by side to get counts over common bins or categories, which
 * feed the distances and the p-values. Gaps between distribution functions stay in integers until
 * the last division. A measure that can't be computed keeps its NaN default, and a p-value its
 * default of 1.
 */
#include "core/features/feature_distances.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace quorvane::features {

namespace {

// Walks the union of two sorted bucket lists in key order: visit(key, baseline count, latest count).
template <class Visit>
void walk_buckets(const std::vector<Bucket>& baseline, const std::vector<Bucket>& latest, Visit visit) {
    // Both lists must be in ascending key order without repeated keys; otherwise equal keys would
    // not meet and would be visited separately.
    auto b = baseline.begin();
    auto l = latest.begin();
    while (b != baseline.end() || l != latest.end()) {
        if (l == latest.end() || (b != baseline.end() && b->key < l->key)) {
            visit(b->key, b->count, std::uint64_t{0});
            ++b;
        } else if (b == baseline.end() || l->key < b->key) {
            visit(l->key, std::uint64_t{0}, l->count);
            ++l;
        } else {
            visit(b->key, b->count, l->count);
            ++b;
            ++l;
        }
    }
}

bool is_infinity_key(std::uint32_t key) noexcept { return key == kPositiveInfinityKey || key == kNegativeInfinityKey; }

// Each edge is halved before the addition, so two very large edges can't overflow to infinity.
double bucket_midpoint(std::uint32_t key) noexcept {
    return bucket_lower_edge(key) / 2 + bucket_upper_edge(key) / 2;
}

// |a / n - b / m| exactly, rounded once.
double share_gap(std::uint64_t a, std::uint64_t n, std::uint64_t b, std::uint64_t m) noexcept {
    // Cross-multiplying avoids two rounded quotients, and a product of two 64-bit counts fits in
    // 128 bits. For 1 of 4 against 1 of 2: left is 2, right is 4, and the gap 2 / 8 gives 0.25.
    const unsigned __int128 left = static_cast<unsigned __int128>(a) * m;
    const unsigned __int128 right = static_cast<unsigned __int128>(b) * n;
    const unsigned __int128 gap = left > right ? left - right : right - left;
    return static_cast<double>(gap) / (static_cast<double>(n) * static_cast<double>(m));
}

// The first key of each baseline decile after the first (distinct keys: a bucket holding more
// than a tenth of the rows spans deciles, which then merge).
std::vector<std::uint32_t> decile_starts(const std::vector<Bucket>& baseline, std::uint64_t present) {
    // A decile starts at the first bucket with at least next/10 of the present rows before it.
    // With counts 3, 3, 4 at keys 10, 20, 30, key 20 has 3 of 10 rows before it and passes deciles
    // 1 to 3, key 30 has 6 and passes 4 to 6, so the starts are {20, 30} and there are three bins.
    std::vector<std::uint32_t> starts;
    std::uint64_t before = 0;
    std::size_t next = 1;
    for (const Bucket& bucket : baseline) {
        while (next < kStabilityBins &&
               static_cast<unsigned __int128>(before) * kStabilityBins >= static_cast<unsigned __int128>(next) * present) {
            // Comparing with the last start keeps the list strictly ascending when one bucket
            // passes several deciles; bin_of searches it by bisection.
            if (before != 0 && (starts.empty() || starts.back() != bucket.key)) starts.push_back(bucket.key);
            ++next;
        }
        // Added after the loop, because `before` must exclude the bucket being tested.
        before += bucket.count;
    }
    return starts;
}

// Counts the starts at or below the key, so a start belongs to the bin it opens: with starts {20,
// 30}, key 10 is in bin 0, keys 20 and 25 in bin 1, key 30 in bin 2. Latest keys outside the
// baseline's range land in the first or last bin.
std::size_t bin_of(const std::vector<std::uint32_t>& starts, std::uint32_t key) noexcept {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), key) - starts.begin());
}

// Reads the row counts from `distances`, so they must be set before the call. If either window has
// no rows, the shares stay NaN and the p-value stays 1.
void missing_shares(ColumnDistances& distances, std::uint64_t baseline_missing, std::uint64_t latest_missing) {
    const std::uint64_t n = distances.baseline_rows;
    const std::uint64_t m = distances.latest_rows;
    if (n == 0 || m == 0) return;
    distances.baseline_missing_share = static_cast<double>(baseline_missing) / static_cast<double>(n);
    distances.latest_missing_share = static_cast<double>(latest_missing) / static_cast<double>(m);
    distances.missing_change = distances.latest_missing_share - distances.baseline_missing_share;
    distances.missing_p_value = two_proportion_p_value(baseline_missing, n, latest_missing, m);
}

// `total` must not be zero; both callers return early when a window has no present cells.
std::vector<double> shares_of(const std::vector<std::uint64_t>& counts, std::uint64_t total) {
    std::vector<double> shares(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) shares[i] = static_cast<double>(counts[i]) / static_cast<double>(total);
    return shares;
}

double wasserstein_distance(const NumberStatistics& baseline, const NumberStatistics& latest) {
    const std::uint64_t n = baseline.finite();
    const std::uint64_t m = latest.finite();
    if (n == 0 || m == 0) return kNotDefined;
    // Each value at its bucket's midpoint: the area between the two step distribution functions.
    double area = 0;
    std::uint64_t below_baseline = 0;
    std::uint64_t below_latest = 0;
    bool started = false;
    double previous = 0;
    walk_buckets(baseline.buckets, latest.buckets, [&](std::uint32_t key, std::uint64_t in_baseline, std::uint64_t in_latest) {
        // Infinities have no usable midpoint. They are left out of the totals n and m as well,
        // which come from finite().
        if (is_infinity_key(key)) return;
        const double midpoint = bucket_midpoint(key);
        // The gap that held from the previous midpoint up to this one is added before this
        // bucket's counts. If all baseline rows sit at midpoint 1 and all latest rows at 3, the
        // second visit adds a gap of 1 times a width of 2.
        if (started) area += share_gap(below_baseline, n, below_latest, m) * (midpoint - previous);
        started = true;
        previous = midpoint;
        below_baseline += in_baseline;
        below_latest += in_latest;
    });
    const double deviation = standard_deviation_of(baseline);
    if (std::isnan(deviation)) return kNotDefined;
    // A constant baseline gives no scale to divide by: no area means no distance, and any area
    // counts as infinitely far.
    if (deviation == 0) return area == 0 ? 0.0 : std::numeric_limits<double>::infinity();
    return area / deviation;
}

}  // namespace

double kolmogorov_smirnov_p_value(double d, std::uint64_t n, std::uint64_t m) noexcept {
    // The negated comparison also sends a NaN distance to 1.
    if (n == 0 || m == 0 || !(d > 0)) return 1.0;
    // The effective sample size n m / (n + m) is 50 for two samples of 100. A distance of 0.2 then
    // gives a lambda of about 1.44 and a p-value of about 0.031.
    const double effective = static_cast<double>(n) * static_cast<double>(m) / (static_cast<double>(n) + static_cast<double>(m));
    const double root = std::sqrt(effective);
    const double lambda = (root + 0.12 + 0.11 / root) * d;
    // Q(lambda) = 2 sum_{k >= 1} (-1)^(k-1) exp(-2 k^2 lambda^2); where it converges too slowly
    // (lambda below about 0.2) Q is 1 to double precision.
    const double exponent = -2.0 * lambda * lambda;
    double sign = 2.0;
    double sum = 0.0;
    double previous = 0.0;
    for (int k = 1; k <= 100; ++k) {
        const double term = sign * std::exp(exponent * k * k);
        sum += term;
        // The sum ends once a term is negligible beside the previous term or the running sum.
        // `previous` starts at 0, so the first term can meet the first test only by underflowing
        // to 0, which returns 0 for a very large lambda.
        if (std::fabs(term) <= 0.001 * previous || std::fabs(term) <= 1e-8 * sum) return std::clamp(sum, 0.0, 1.0);
        sign = -sign;
        previous = std::fabs(term);
    }
    // Reached when 100 terms did not settle, the slow case of small lambda described above.
    return 1.0;
}

// The closed forms of the upper regularised gamma function at half-integer and integer shapes
// (every chi-square's degrees of freedom is an integer), summed in log space so that no term
// overflows or underflows before it is added. Written here because no numerics library is among
// the project's dependencies, and these sums are exact formulas, not approximations.
double chi_square_survival(double x, std::uint64_t degrees) noexcept {
    if (degrees == 0) return 1.0;
    // Also catches NaN, and keeps the logarithm below away from zero and negative input.
    if (!(x > 0)) return 1.0;
    // An infinite x would make the log terms infinity minus infinity, which is NaN.
    if (std::isinf(x)) return 0.0;
    const double half = x / 2;
    const double log_half = std::log(half);
    double sum = 0;
    double log_term = 0;
    std::uint64_t terms = 0;
    // Even degrees sum e^(-x/2) (x/2)^i / i! for i below degrees / 2. With x = 4 and 4 degrees
    // that is e^(-2) (1 + 2), about 0.406.
    if (degrees % 2 == 0) {
        log_term = -half;  // i = 0: e^(-x/2)
        terms = degrees / 2;
        for (std::uint64_t i = 0; i < terms; ++i) {
            // Moves from term i - 1 to term i, a factor of (x/2) / i, as an addition of logs.
            if (i > 0) log_term += log_half - std::log(static_cast<double>(i));
            sum += std::exp(log_term);
        }
    } else {
        // This is the whole answer for one degree of freedom, where `terms` is 0; each further two
        // degrees add one term.
        sum = std::erfc(std::sqrt(half));
        // i = 1: e^(-x/2) (x/2)^(1/2) / Gamma(3/2)
        log_term = -half + 0.5 * log_half - std::log(std::sqrt(std::numbers::pi) / 2);
        terms = (degrees - 1) / 2;
        for (std::uint64_t i = 1; i <= terms; ++i) {
            // The factor is (x/2) / (i - 1/2) because Gamma(i + 1/2) = (i - 1/2) Gamma(i - 1/2).
            if (i > 1) log_term += log_half - std::log(static_cast<double>(i) - 0.5);
            sum += std::exp(log_term);
        }
    }
    return std::clamp(sum, 0.0, 1.0);
}

// For 10 of 100 against 20 of 100, the pooled share is 0.15, the standard error about 0.0505 and z
// about 1.98, which gives a p-value of about 0.048.
double two_proportion_p_value(std::uint64_t x, std::uint64_t n, std::uint64_t y, std::uint64_t m) noexcept {
    if (n == 0 || m == 0) return 1.0;
    const double pooled = (static_cast<double>(x) + static_cast<double>(y)) / (static_cast<double>(n) + static_cast<double>(m));
    // When no row or every row counts in both samples, the standard error is 0 and the division
    // below would be 0 / 0.
    if (pooled <= 0 || pooled >= 1) return 1.0;
    const double error = std::sqrt(pooled * (1 - pooled) * (1 / static_cast<double>(n) + 1 / static_cast<double>(m)));
    const double gap = std::fabs(static_cast<double>(x) / static_cast<double>(n) - static_cast<double>(y) / static_cast<double>(m));
    return std::erfc(gap / error / std::numbers::sqrt2);
}

// Both spans must have the same length, since the baseline's size bounds the loop. No term is
// negative, as q - p and ln(q / p) share their sign: shares {0.5, 0.5} against {0.25, 0.75} give
// about 0.173 + 0.101 = 0.275.
double stability_index(std::span<const double> baseline, std::span<const double> latest) noexcept {
    double index = 0;
    for (std::size_t i = 0; i < baseline.size(); ++i) {
        // Without the floor, an empty bin on either side would make the logarithm or the quotient
        // infinite.
        const double p = std::max(baseline[i], kStabilityFloor);
        const double q = std::max(latest[i], kStabilityFloor);
        index += (q - p) * std::log(q / p);
    }
    return index;
}

double jensen_shannon_distance(std::span<const double> baseline, std::span<const double> latest) noexcept {
    double divergence = 0;
    for (std::size_t i = 0; i < baseline.size(); ++i) {
        const double p = baseline[i];
        const double q = latest[i];
        const double middle = (p + q) / 2;
        // A zero share contributes nothing and is skipped, because 0 times log2(0) would be NaN.
        // Two windows with no category in common reach the maximum: each side adds 1/2.
        if (p > 0) divergence += p * std::log2(p / middle) / 2;
        if (q > 0) divergence += q * std::log2(q / middle) / 2;
    }
    // Rounding can push the sum slightly below 0, where the square root would be NaN.
    return std::sqrt(std::clamp(divergence, 0.0, 1.0));
}

// The rows, present cells and missing shares of two columns' statistics, every kind alike.
template <class Statistics>
ColumnDistances counted(const Statistics& baseline, const Statistics& latest, bool numbers) {
    // The row counts are filled in before missing_shares, which reads them from `distances`.
    ColumnDistances distances;
    distances.numbers = numbers;
    distances.baseline_rows = baseline.rows;
    distances.latest_rows = latest.rows;
    distances.baseline_present = baseline.present();
    distances.latest_present = latest.present();
    missing_shares(distances, baseline.missing, latest.missing);
    return distances;
}

ColumnDistances number_distances(const NumberStatistics& baseline, const NumberStatistics& latest) {
    ColumnDistances distances = counted(baseline, latest, true);
    const std::uint64_t n = baseline.present();
    const std::uint64_t m = latest.present();
    // The missing-cell figures are already set here, so a column that is entirely missing in one
    // window still reports that change.
    if (n == 0 || m == 0) return distances;
    // KS over every bucket edge, infinities included: the largest gap between the two
    // distribution functions, each count difference exact.
    unsigned __int128 widest = 0;
    std::uint64_t below_baseline = 0;
    std::uint64_t below_latest = 0;
    // The bins are cut from the baseline alone and applied to both windows, so their shares
    // compare like with like.
    const std::vector<std::uint32_t> starts = decile_starts(baseline.buckets, n);
    // One more bin than starts: bin 0 holds the keys before the first start.
    std::vector<std::uint64_t> baseline_bins(starts.size() + 1, 0);
    std::vector<std::uint64_t> latest_bins(starts.size() + 1, 0);
    walk_buckets(baseline.buckets, latest.buckets, [&](std::uint32_t key, std::uint64_t in_baseline, std::uint64_t in_latest) {
        // This bucket's counts go in before the gap is taken, so the functions are compared just
        // after the bucket; wasserstein_distance needs the opposite order.
        below_baseline += in_baseline;
        below_latest += in_latest;
        const unsigned __int128 left = static_cast<unsigned __int128>(below_baseline) * m;
        const unsigned __int128 right = static_cast<unsigned __int128>(below_latest) * n;
        widest = std::max(widest, left > right ? left - right : right - left);
        const std::size_t bin = bin_of(starts, key);
        baseline_bins[bin] += in_baseline;
        latest_bins[bin] += in_latest;
    });
    // All gaps share the denominator n m, so the largest numerator is enough. With 3 of 4 against
    // 1 of 5, 15 - 4 = 11 over 20 gives 0.55.
    distances.kolmogorov_smirnov = static_cast<double>(widest) / (static_cast<double>(n) * static_cast<double>(m));
    distances.distribution_p_value = kolmogorov_smirnov_p_value(distances.kolmogorov_smirnov, n, m);
    distances.wasserstein = wasserstein_distance(baseline, latest);
    const std::vector<double> p = shares_of(baseline_bins, n);
    const std::vector<double> q = shares_of(latest_bins, m);
    distances.stability_index = stability_index(p, q);
    distances.jensen_shannon = jensen_shannon_distance(p, q);
    return distances;
}

ColumnDistances category_distances(const CategoryStatistics& baseline, const CategoryStatistics& latest) {
    ColumnDistances distances = counted(baseline, latest, false);
    const std::uint64_t n = baseline.present();
    const std::uint64_t m = latest.present();
    if (n == 0 || m == 0) return distances;
    std::vector<std::uint64_t> baseline_counts;
    std::vector<std::uint64_t> latest_counts;
    std::uint64_t unseen = 0;
    // Merges the value-sorted lists into two count vectors of equal length, where one index means
    // the same category in both; a category absent from one side gets 0.
    auto b = baseline.counts.begin();
    auto l = latest.counts.begin();
    while (b != baseline.counts.end() || l != latest.counts.end()) {
        if (l == latest.counts.end() || (b != baseline.counts.end() && b->value < l->value)) {
            baseline_counts.push_back(b->count);
            latest_counts.push_back(0);
            ++b;
        } else if (b == baseline.counts.end() || l->value < b->value) {
            baseline_counts.push_back(0);
            latest_counts.push_back(l->count);
            unseen += l->count;
            ++l;
        } else {
            baseline_counts.push_back(b->count);
            latest_counts.push_back(l->count);
            ++b;
            ++l;
        }
    }
    const std::vector<double> p = shares_of(baseline_counts, n);
    const std::vector<double> q = shares_of(latest_counts, m);
    distances.stability_index = stability_index(p, q);
    distances.jensen_shannon = jensen_shannon_distance(p, q);
    distances.new_share = static_cast<double>(unseen) / static_cast<double>(m);
    // Chi-square test of homogeneity over the 2 x K table, rare categories pooled into one.
    const double total = static_cast<double>(n) + static_cast<double>(m);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cells;
    std::pair<std::uint64_t, std::uint64_t> pooled{0, 0};
    for (std::size_t i = 0; i < baseline_counts.size(); ++i) {
        const double both = static_cast<double>(baseline_counts[i]) + static_cast<double>(latest_counts[i]);
        // The expected count in the smaller window, the lower of the two. With windows of 100 and
        // 300, a category seen 12 times in total expects 3 there and is pooled, while one seen 20
        // times expects 5 and stays.
        const double least = both * static_cast<double>(std::min(n, m)) / total;
        if (least < kPoolingExpectation) {
            pooled.first += baseline_counts[i];
            pooled.second += latest_counts[i];
        } else {
            cells.emplace_back(baseline_counts[i], latest_counts[i]);
        }
    }
    // An empty pool is left out, since its expected counts of 0 would divide by zero below.
    if (pooled.first + pooled.second != 0) cells.push_back(pooled);
    // A single cell leaves no degree of freedom, so the p-value keeps its default of 1.
    if (cells.size() < 2) return distances;
    double statistic = 0;
    for (const auto& [in_baseline, in_latest] : cells) {
        const double both = static_cast<double>(in_baseline) + static_cast<double>(in_latest);
        const double expected_baseline = both * static_cast<double>(n) / total;
        const double expected_latest = both * static_cast<double>(m) / total;
        const double gap_baseline = static_cast<double>(in_baseline) - expected_baseline;
        const double gap_latest = static_cast<double>(in_latest) - expected_latest;
        statistic += gap_baseline * gap_baseline / expected_baseline + gap_latest * gap_latest / expected_latest;
    }
    // A table of 2 rows and K cells has K - 1 degrees of freedom, with K counted after pooling.
    distances.distribution_p_value = chi_square_survival(statistic, cells.size() - 1);
    return distances;
}

Expected<std::vector<ColumnDistances>> column_distances(const FeatureStatistics& baseline, const FeatureStatistics& latest) {
    // The keys are views of names held by `latest`, which outlives the map.
    std::map<std::string_view, const FeatureColumn*> latest_columns;
    for (const FeatureColumn& column : latest.columns) latest_columns[column.name] = &column;
    std::vector<ColumnDistances> all;
    for (const FeatureColumn& column : baseline.columns) {
        const auto found = latest_columns.find(column.name);
        if (found == latest_columns.end()) {
            return make_usage_error("the latest statistics have no column '" + column.name + "', which the baseline has");
        }
        const FeatureColumn& other = *found->second;
        // Erasing a match leaves only unmatched latest columns for the check after the loop.
        // `other` refers to the column itself, not to the map node, so it stays valid.
        latest_columns.erase(found);
        // Index 0 holds numbers. Differing kinds must be turned away here, as std::get below would
        // throw on the wrong alternative.
        if (other.statistics.index() != column.statistics.index()) {
            return make_usage_error("the column '" + column.name + "' holds " +
                                    (column.statistics.index() == 0 ? "numbers" : "categories") + " in the baseline but " +
                                    (other.statistics.index() == 0 ? "numbers" : "categories") + " in the latest statistics");
        }
        ColumnDistances distances =
            column.statistics.index() == 0
                ? number_distances(std::get<NumberStatistics>(column.statistics), std::get<NumberStatistics>(other.statistics))
                : category_distances(std::get<CategoryStatistics>(column.statistics),
                                     std::get<CategoryStatistics>(other.statistics));
        // The name is set here because the two distance functions receive only statistics, without
        // a name.
        distances.column = column.name;
        all.push_back(std::move(distances));
    }
    // Only the first leftover column in name order is reported.
    if (!latest_columns.empty()) {
        return make_usage_error("the latest statistics have a column '" + std::string(latest_columns.begin()->first) +
                                "', which the baseline has not");
    }
    return all;
}

}  // namespace quorvane::features
