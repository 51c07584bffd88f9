/*
 * Counts how labels fall in two facets, a for rows whose feature is 1 and d for the others, and
 * merges such counts. The gather functions add 0/1 terms block by block without branching, then
 * derive facet d by subtracting facet a from the totals. gather_post_training may also run
 * walk_entropy, whose float sums depend on row order. The merge overloads refuse differing
 * labelling modes before adding counts through merge_ranges. Loops are bounded by the feature
 * array, so the other label arrays must be at least as long.
 */
#include "core/statistics/bias_statistics.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace quorvane {

namespace {

// Label sums over a block fit 32 bits, which lets the compiler vectorise the count loops.
constexpr std::size_t kCountBlock = std::size_t{1} << 20;

const char* const kLabellingMismatch = "statistics gathered under different labelling modes cannot be merged";

// The entropy index's float walks over facet a's rows, then facet d's.
struct EntropyWalk {
    // Sum of the per-row benefits, each 0, 1 or 2; spread adds (b / mean)^2 - 1 for each row.
    float benefits = 0.0f;
    float spread = 0.0f;
};

std::uint8_t benefit_of(std::int16_t prediction, std::int16_t truth) noexcept {
    // 0 for p 0 and t 1, 1 for p 1 and t 1, 2 otherwise
    const unsigned t1 = truth == 1;
    // Arithmetic replaces branches. With truth 1, prediction 0 gives 2 - 2 = 0 and prediction 1
    // gives 2 - 1 = 1; with any other truth the product is 0 and the result is 2.
    return static_cast<std::uint8_t>(2 - t1 * (2 * static_cast<unsigned>(prediction == 0) + static_cast<unsigned>(prediction == 1)));
}

// facet_a_rows must equal the number of rows whose feature is 1, and benefit_sum the exact total
// of benefit_of over the rows. The first places facet d's rows in the buffer, the second can stand
// in for the first walk.
EntropyWalk walk_entropy(Labels feature, Labels ground_truth, Labels prediction, std::uint64_t benefit_sum,
                         std::uint64_t facet_a_rows) {
    EntropyWalk walk;
    const std::size_t rows = feature.size();
    // Each row's benefit, facet a's rows first and facet d's after, in row order: the walks below
    // are then plain sequential sums. The compaction writes every row unconditionally and advances
    // by the facet, so it has no branch that random facets would mispredict.
    std::vector<std::uint8_t> ordered(rows + 1);
    std::size_t in_a = 0;
    // Facet d starts right after facet a's rows. For features 0, 1, 1, 0 and two facet a rows, the
    // rows land at positions 2, 0, 1, 3.
    std::size_t in_d = facet_a_rows;
    for (std::size_t i = 0; i < rows; ++i) {
        const std::uint8_t benefit = benefit_of(prediction[i], ground_truth[i]);
        const bool a = feature[i] == 1;
        ordered[a ? in_a : in_d] = benefit;
        in_a += a;
        in_d += !a;
    }
    // While the total stays within 2^24 every partial sum is an exact integer: the walk's result is
    // the integer total.
    if (benefit_sum <= kWalkedRows) {
        walk.benefits = static_cast<float>(benefit_sum);
    } else {
        // Reached when the total passes kWalkedRows, which fewer rows can cause because a benefit
        // can be 2. Float additions may then round, so their order matters.
        for (std::size_t i = 0; i < rows; ++i) walk.benefits += static_cast<float>(ordered[i]);
    }
    const float mean = walk.benefits / static_cast<float>(rows);
    // The three possible terms (b / mean)^2 - 1.
    std::array<float, 3> terms{};
    // Computing the terms once saves a division per row. Benefits 0, 1, 2, 2 have mean 1.25 and
    // terms -1, -0.36 and 1.56, so the spread is about 1.76.
    for (std::size_t b = 0; b < 3; ++b) {
        const float ratio = static_cast<float>(b) / mean;
        terms[b] = ratio * ratio - 1.0f;
    }
    // These terms are fractions, so each addition may round and the result depends on the order
    // set up above.
    for (std::size_t i = 0; i < rows; ++i) walk.spread += terms[ordered[i]];
    return walk;
}

}  // namespace

// Leaves the labelling mode fields as constructed; merge compares them later.
PreTrainingStatistics gather_pre_training(Labels feature, Labels ground_truth, Totals kept) {
    std::uint64_t in_a = 0, positives = 0, positives_in_a = 0;
    for (std::size_t start = 0; start < feature.size(); start += kCountBlock) {
        const std::size_t end = std::min(feature.size(), start + kCountBlock);
        std::uint32_t block_a = 0, block_positives = 0, block_positives_in_a = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::uint32_t a = feature[i] == 1;
            const std::uint32_t t = ground_truth[i] == 1;
            block_a += a;
            block_positives += t;
            // Both operands are 0 or 1, so the bitwise and counts rows that are in facet a and
            // positive, without a branch.
            block_positives_in_a += a & t;
        }
        in_a += block_a;
        positives += block_positives;
        positives_in_a += block_positives_in_a;
    }
    PreTrainingStatistics statistics;
    statistics.range = RowRange::gathered(feature.size(), kept);
    statistics.facet_a = {in_a, positives_in_a};
    // Each row is in exactly one facet, so facet d needs no counters of its own.
    statistics.facet_d = {feature.size() - in_a, positives - positives_in_a};
    return statistics;
}

PostTrainingStatistics gather_post_training(Labels feature, Labels ground_truth, Labels prediction, Totals kept) {
    // Seven label sums give all eight cells of (facet, prediction, truth).
    std::uint64_t a = 0, p = 0, t = 0, ap = 0, at = 0, pt = 0, apt = 0;
    for (std::size_t start = 0; start < feature.size(); start += kCountBlock) {
        const std::size_t end = std::min(feature.size(), start + kCountBlock);
        // Each counter grows by at most 1 per row, so a block adds at most 2^20 and 32 bits cannot
        // overflow; the 64-bit totals take over after each block.
        std::uint32_t b_a = 0, b_p = 0, b_t = 0, b_ap = 0, b_at = 0, b_pt = 0, b_apt = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::uint32_t fa = feature[i] == 1;
            const std::uint32_t fp = prediction[i] == 1;
            const std::uint32_t ft = ground_truth[i] == 1;
            b_a += fa;
            b_p += fp;
            b_t += ft;
            b_ap += fa & fp;
            b_at += fa & ft;
            b_pt += fp & ft;
            b_apt += fa & fp & ft;
        }
        a += b_a;
        p += b_p;
        t += b_t;
        ap += b_ap;
        at += b_at;
        pt += b_pt;
        apt += b_apt;
    }
    const std::uint64_t rows = feature.size();
    PostTrainingStatistics statistics;
    statistics.range = RowRange::gathered(rows, kept);
    ConfusionCounts& facet_a = statistics.facet_a;
    facet_a.true_positives = apt;
    facet_a.false_positives = ap - apt;
    facet_a.false_negatives = at - apt;
    // Rows with both labels 1 are subtracted twice, so apt is added back. With a 5, ap 3, at 2 and
    // apt 1 the cells are 1, 2, 1 and 1, which add up to 5. An intermediate value may wrap below
    // zero, but unsigned arithmetic still ends at the right count.
    facet_a.true_negatives = a - ap - at + apt;
    ConfusionCounts& facet_d = statistics.facet_d;
    facet_d.true_positives = pt - apt;
    // Builds on the true positives set just above, and the true negatives below need all three
    // other cells, so the order of these assignments matters.
    facet_d.false_positives = (p - ap) - facet_d.true_positives;
    facet_d.false_negatives = (t - at) - facet_d.true_positives;
    facet_d.true_negatives = (rows - a) - facet_d.true_positives - facet_d.false_positives - facet_d.false_negatives;
    // The walks decide the entropy index only up to kWalkedRows rows.
    if (keeps_walk(kept) && rows <= kWalkedRows && rows > 0) {
        const EntropyWalk walk = walk_entropy(feature, ground_truth, prediction,
                                              benefit_total(facet_a) + benefit_total(facet_d), a);
        statistics.benefit_walk = walk.benefits;
        statistics.entropy_spread_walk = walk.spread;
    } else {
        // Tells readers of the statistics that the two walk fields hold no result for these rows;
        // an empty input ends here too.
        statistics.range.walk_covers_rows = false;
    }
    return statistics;
}

Expected<PreTrainingStatistics> merge(PreTrainingStatistics left, const PreTrainingStatistics& right) {
    // A side without rows carries no labels, so its modes are not compared and it can serve as the
    // starting value of a merge.
    if (left.range.rows != 0 && right.range.rows != 0 &&
        (left.feature_mode != right.feature_mode || left.ground_truth_mode != right.ground_truth_mode)) {
        return make_usage_error(kLabellingMismatch);
    }
    return merge_ranges(std::move(left), right, [](PreTrainingStatistics& into, const PreTrainingStatistics& from) {
        into.facet_a.rows += from.facet_a.rows;
        into.facet_a.positives += from.facet_a.positives;
        into.facet_d.rows += from.facet_d.rows;
        into.facet_d.positives += from.facet_d.positives;
    });
}

Expected<PostTrainingStatistics> merge(PostTrainingStatistics left, const PostTrainingStatistics& right) {
    if (left.range.rows != 0 && right.range.rows != 0 &&
        (left.feature_mode != right.feature_mode || left.ground_truth_mode != right.ground_truth_mode ||
         left.prediction_mode != right.prediction_mode)) {
        return make_usage_error(kLabellingMismatch);
    }
    return merge_ranges(std::move(left), right, [](PostTrainingStatistics& into, const PostTrainingStatistics& from) {
        // Pairs each facet with its counterpart so one body adds all four cells. Only counts are
        // added here: the float walks depend on row order and are not touched by this callback.
        for (auto [to, add] : {std::pair{&into.facet_a, &from.facet_a}, std::pair{&into.facet_d, &from.facet_d}}) {
            to->true_positives += add->true_positives;
            to->false_positives += add->false_positives;
            to->false_negatives += add->false_negatives;
            to->true_negatives += add->true_negatives;
        }
    });
}

}  // namespace quorvane
