/*
 * Computes bias statistics for many feature groups at once, taking each group in turn as facet a
 * and all other rows as facet d. One pass counts rows per group, label pair and, when a first row
 * is given, sampling group; facet d then follows by subtracting a group's counts from the totals
 * instead of counting again. Model bias adds order-dependent float sums for the entropy index,
 * which counts cannot supply, as long as groups times rows stays within a budget. The outer
 * functions check lengths and codes before anything is counted, since the loops index by code
 * without checks, and stamp the label modes on at the end.
 */
#include "core/analyses/bias_by_group.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/columns/labelling.hpp"
#include "core/statistics/sampling_groups.hpp"

namespace quorvane {

namespace {

// Rows by their (prediction, truth) labels: cell 2p + t, a label counting when it is 1.
constexpr std::size_t kCells = 4;
using Cells = std::array<std::uint64_t, kCells>;

// Every feature group's cells, and per feature group each sampling group's (slots of kSamplingGroups
// when sampled, else one): cells[feature_group * slots + slot].
struct FeatureGroupCells {
    std::size_t slots = 1;
    std::vector<Cells> cells;
    std::vector<Cells> totals;  // per slot, over every feature group

    const Cells& of(std::size_t feature_group, std::size_t slot) const { return cells[feature_group * slots + slot]; }
};

// Needs codes below group_count and label columns as long as codes, as neither is checked here. An
// empty prediction means there is none: p stays 0 and only cells 0 and 1 fill, which is all the
// data-bias counts need.
FeatureGroupCells count_feature_group_cells(FeatureGroupCodes codes, std::uint32_t group_count, Labels ground_truth,
                                            Labels prediction, std::optional<std::uint64_t> first_row) {
    FeatureGroupCells counted;
    counted.slots = first_row ? kSamplingGroups : 1;
    counted.cells.assign(std::size_t{group_count} * counted.slots, Cells{});
    const std::uint32_t* const code = codes.data();
    const std::int16_t* const truths = ground_truth.data();
    const std::int16_t* const predictions = prediction.empty() ? nullptr : prediction.data();
    Cells* const cells = counted.cells.data();
    const std::size_t rows = codes.size();
    if (first_row) {
        // The sampling group comes from first_row + i, not from i, so in a chunk starting at row
        // 1000 the row at index 5 is placed as row 1005.
        SamplingGroupCursor sampling_group_of;
        for (std::size_t i = 0; i < rows; ++i) {
            const unsigned p = predictions != nullptr && predictions[i] == 1;
            // Prediction 1 with truth 0 lands in cell 2, and prediction 0 with truth 1 in cell 1.
            // A label other than 1 counts as 0.
            ++cells[std::size_t{code[i]} * kSamplingGroups + sampling_group_of(*first_row + i)]
                   [2u * p + (truths[i] == 1)];
        }
    } else {
        // With a single slot the cell index is just the feature group's code.
        for (std::size_t i = 0; i < rows; ++i) {
            const unsigned p = predictions != nullptr && predictions[i] == 1;
            ++cells[code[i]][2u * p + (truths[i] == 1)];
        }
    }
    // Totals are kept per slot so that the rest of the rows can be found within one sampling group
    // as well as over all of them.
    counted.totals.assign(counted.slots, Cells{});
    for (std::size_t feature_group = 0; feature_group < group_count; ++feature_group) {
        for (std::size_t slot = 0; slot < counted.slots; ++slot) {
            for (std::size_t cell = 0; cell < kCells; ++cell) {
                counted.totals[slot][cell] += counted.of(feature_group, slot)[cell];
            }
        }
    }
    return counted;
}

// The counts are unsigned, so own must be part of total or the subtraction wraps. Total {5, 3, 2,
// 4} less own {1, 1, 0, 2} leaves {4, 2, 2, 2}.
Cells rest_of(const Cells& total, const Cells& own) {
    Cells rest{};
    for (std::size_t cell = 0; cell < kCells; ++cell) rest[cell] = total[cell] - own[cell];
    return rest;
}

std::uint64_t rows_of(const Cells& cells) { return cells[0] + cells[1] + cells[2] + cells[3]; }

// cell 2p + t
FacetLabelCounts label_counts_of(const Cells& cells) { return {rows_of(cells), cells[1] + cells[3]}; }
// Filled by position, from both labels 1, through prediction only and truth only, to neither.
ConfusionCounts confusion_of(const Cells& cells) { return {cells[3], cells[2], cells[1], cells[0]}; }

// The range covers the rows of both facets, hence total and not own. The ground truth's mode is
// not known here; set_modes fills it in later.
PreTrainingStatistics pre_training_of(const Cells& own, const Cells& total, Totals kept) {
    PreTrainingStatistics statistics;
    statistics.range = RowRange::gathered(rows_of(total), kept);
    statistics.feature_mode = LabelMode::label;
    statistics.facet_a = label_counts_of(own);
    statistics.facet_d = label_counts_of(rest_of(total, own));
    return statistics;
}

// Splits the facets as pre_training_of does, but keeps the full confusion counts. The entropy
// walks are not derivable from cells and are added by walk_entropy_by_group.
PostTrainingStatistics post_training_of(const Cells& own, const Cells& total, Totals kept) {
    PostTrainingStatistics statistics;
    statistics.range = RowRange::gathered(rows_of(total), kept);
    statistics.feature_mode = LabelMode::label;
    statistics.facet_a = confusion_of(own);
    statistics.facet_d = confusion_of(rest_of(total, own));
    return statistics;
}

// Each feature group's statistics over all slots, with the slots as sampling groups when sampled.
template <class Statistics, class Make>
std::vector<Statistics> statistics_by_group(const FeatureGroupCells& counted, std::uint32_t group_count,
                                            std::uint64_t rows, std::optional<std::uint64_t> first_row, Make make) {
    // Sampled statistics keep both forms of totals whatever the row count; otherwise the number of
    // rows decides.
    const Totals kept = first_row ? Totals::both : totals_for_rows(rows);
    // Summing the slots gives the cells of all rows, the total from which each feature group's
    // facet d is subtracted.
    Cells total{};
    for (const Cells& slot : counted.totals) {
        for (std::size_t cell = 0; cell < kCells; ++cell) total[cell] += slot[cell];
    }
    std::vector<Statistics> feature_groups;
    feature_groups.reserve(group_count);
    for (std::size_t feature_group = 0; feature_group < group_count; ++feature_group) {
        Cells own{};
        for (std::size_t slot = 0; slot < counted.slots; ++slot) {
            for (std::size_t cell = 0; cell < kCells; ++cell) own[cell] += counted.of(feature_group, slot)[cell];
        }
        Statistics statistics = make(own, total, kept);
        if (first_row) {
            statistics.sampling_groups.reserve(kSamplingGroups);
            // Own and total come from the same slot here, so facet d of a sampling group holds
            // only that sampling group's rows of the other feature groups. These nested statistics
            // are made with exact totals.
            for (std::size_t slot = 0; slot < kSamplingGroups; ++slot) {
                statistics.sampling_groups.push_back(
                    make(counted.of(feature_group, slot), counted.totals[slot], Totals::exact));
            }
        }
        feature_groups.push_back(std::move(statistics));
    }
    return feature_groups;
}

// Float lanes the walks add side by side, one feature group per lane: plain IEEE additions, the same
// bits at every vector width. Walks and terms are plain float arrays, loaded without alignment.
constexpr std::size_t kLanes = 16;
using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));
// Feature groups walked per sweep over the rows: their walks and terms stay in the first-level cache.
constexpr std::size_t kFeatureGroupBlock = 2048;

// Continues every feature group's walk over the rows of every other feature group, in row order:
// each row adds its term to all walks but its own feature group's. terms[b * padded + feature_group]
// is a feature group's term for a row of benefit b; `padded` (a multiple of kLanes) floats per walk
// array.
__attribute__((target_clones("avx512f", "avx2", "default"))) void walk_other_rows(
    const std::uint32_t* codes, const std::uint8_t* benefits, std::size_t rows, float* walks, const float* terms,
    std::size_t padded) {
    // Every block sweeps all rows again. That does not change a result, because each walk still
    // meets the rows in order. With 5000 groups, padded to 5008, the sweeps cover 0 to 2047, 2048
    // to 4095 and 4096 to 5007.
    for (std::size_t start = 0; start < padded; start += kFeatureGroupBlock) {
        const std::size_t stop = std::min(padded, start + kFeatureGroupBlock);
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t code = codes[i];
            const bool own = code >= start && code < stop;
            // The row's own group was already added in the first pass. Its walk is saved here and
            // put back after the lanes are added, which spares the inner loop a branch. A code
            // outside this block needs no saving, as its walk is not touched in this sweep.
            const float kept = own ? walks[code] : 0.0f;
            const float* const term = terms + std::size_t{benefits[i]} * padded;
            for (std::size_t feature_group = start; feature_group < stop; feature_group += kLanes) {
                Lanes walk, add;
                std::memcpy(&walk, walks + feature_group, sizeof walk);
                std::memcpy(&add, term + feature_group, sizeof add);
                walk += add;
                std::memcpy(walks + feature_group, &walk, sizeof walk);
            }
            if (own) walks[code] = kept;
        }
    }
}

// Each feature group's walk of its row terms (terms[b][feature_group] for a row of benefit b) over
// its own rows, then every other row, both in row order, from 0.
std::vector<float> walk_feature_groups(FeatureGroupCodes codes, const std::vector<std::uint8_t>& benefits,
                                       std::uint32_t group_count, const std::array<std::vector<float>, 3>& terms) {
    // Rounds up to whole lanes: 20 groups give (20 + 15) / 16 * 16 = 32 floats. The extra lanes
    // have zero terms and no row's code points at them, so they stay 0 until the final resize
    // drops them.
    const std::size_t padded = (std::size_t{group_count} + kLanes - 1) / kLanes * kLanes;
    std::vector<float> walks(padded, 0.0f);
    std::vector<float> padded_terms(3 * padded, 0.0f);
    for (std::size_t b = 0; b < 3; ++b) std::copy(terms[b].begin(), terms[b].end(), padded_terms.begin() + b * padded);
    // Own rows must come first, because float addition rounds and its result depends on the order.
    // The walk over the other rows then continues from these same sums rather than starting anew.
    for (std::size_t i = 0; i < codes.size(); ++i) walks[codes[i]] += terms[benefits[i]][codes[i]];
    walk_other_rows(codes.data(), benefits.data(), codes.size(), walks.data(), padded_terms.data(), padded);
    walks.resize(group_count);
    return walks;
}

// The entropy index's walks of every feature group, as walk_entropy takes them for one facet.
void walk_entropy_by_group(std::vector<PostTrainingStatistics>& feature_groups, FeatureGroupCodes codes,
                           Labels ground_truth, Labels prediction) {
    // At least one feature group is required, since front() is read below; the caller checks this.
    const auto group_count = static_cast<std::uint32_t>(feature_groups.size());
    const std::size_t rows = codes.size();
    std::vector<std::uint8_t> benefits(rows);
    for (std::size_t i = 0; i < rows; ++i) benefits[i] = benefit_of(prediction[i], ground_truth[i]);
    // Facets a and d together hold all rows whichever group is chosen, so the first group's counts
    // give the benefit sum for all of them.
    const ConfusionCounts& a = feature_groups.front().facet_a;
    const ConfusionCounts& d = feature_groups.front().facet_d;
    const std::uint64_t benefit_sum = benefit_total(a) + benefit_total(d);
    // Up to 2^24 every partial benefit sum is an exact integer: each walk is the integer total.
    std::vector<float> benefit_walks(group_count, static_cast<float>(benefit_sum));
    // A row can add up to 2, so the sum can pass 2^24 even when the row count does not: 10 million
    // rows of benefit 2 make 20 million. Beyond that point rounding depends on row order, so each
    // group needs its own walk, with the benefit itself as the term.
    if (benefit_sum > kWalkedRows) {
        std::array<std::vector<float>, 3> values;
        for (std::size_t b = 0; b < 3; ++b) values[b].assign(group_count, static_cast<float>(b));
        benefit_walks = walk_feature_groups(codes, benefits, group_count, values);
    }
    std::array<std::vector<float>, 3> terms;
    // A group's term depends only on the row's benefit, so three values per group replace a
    // division per row. A benefit walk of 10 over 8 rows gives mean 1.25 and terms of about -1,
    // -0.36 and 1.56 for benefits 0, 1 and 2.
    for (std::size_t b = 0; b < 3; ++b) {
        terms[b].resize(group_count);
        for (std::size_t feature_group = 0; feature_group < group_count; ++feature_group) {
            const float mean = benefit_walks[feature_group] / static_cast<float>(rows);
            const float ratio = static_cast<float>(b) / mean;
            terms[b][feature_group] = ratio * ratio - 1.0f;
        }
    }
    // Uses the same row order as the benefit walk: own rows, then the others.
    const std::vector<float> spreads = walk_feature_groups(codes, benefits, group_count, terms);
    for (std::size_t feature_group = 0; feature_group < group_count; ++feature_group) {
        feature_groups[feature_group].benefit_walk = benefit_walks[feature_group];
        feature_groups[feature_group].entropy_spread_walk = spreads[feature_group];
    }
}

// Guards the unchecked indexing by code in the counting and walking loops. With no rows it holds
// for any group count, including 0.
bool codes_within(FeatureGroupCodes codes, std::uint32_t group_count) {
    return std::all_of(codes.begin(), codes.end(), [group_count](std::uint32_t code) { return code < group_count; });
}

}  // namespace

// Codes must already be below group_count, as data_bias_by_group ensures. The empty labels passed
// on stand for the absent prediction.
std::vector<PreTrainingStatistics> gather_pre_training_by_group(FeatureGroupCodes codes, std::uint32_t group_count,
                                                                Labels ground_truth,
                                                                std::optional<std::uint64_t> first_row) {
    const FeatureGroupCells counted = count_feature_group_cells(codes, group_count, ground_truth, {}, first_row);
    return statistics_by_group<PreTrainingStatistics>(counted, group_count, codes.size(), first_row, pre_training_of);
}

// Has the same precondition on codes. Counting comes first because the entropy walks take their
// benefit sum from the finished confusion counts.
std::vector<PostTrainingStatistics> gather_post_training_by_group(FeatureGroupCodes codes, std::uint32_t group_count,
                                                                  Labels ground_truth, Labels prediction,
                                                                  std::optional<std::uint64_t> first_row) {
    const FeatureGroupCells counted =
        count_feature_group_cells(codes, group_count, ground_truth, prediction, first_row);
    std::vector<PostTrainingStatistics> feature_groups =
        statistics_by_group<PostTrainingStatistics>(counted, group_count, codes.size(), first_row, post_training_of);
    const std::uint64_t rows = codes.size();
    // The walks cost one addition per group and row, so the budget bounds group_count * rows.
    // Dividing avoids overflow in that product, and the test rows > 0 must precede it to avoid
    // dividing by zero. With a budget of 1000 and 300 rows, 3 groups pass (900) and 4 do not
    // (1200).
    const bool walked = !feature_groups.empty() && feature_groups.front().range.walk_covers_rows && rows > 0 &&
                        rows <= kWalkedRows && std::uint64_t{group_count} <= kFeatureGroupWalkBudget / rows;
    if (walked) {
        walk_entropy_by_group(feature_groups, codes, ground_truth, prediction);
    } else {
        // Without the walks, benefit_walk and entropy_spread_walk have not been filled in, so the
        // flag is cleared to stop the range from claiming that they cover the rows.
        for (PostTrainingStatistics& feature_group : feature_groups) feature_group.range.walk_covers_rows = false;
    }
    return feature_groups;
}

namespace {

// A mode belongs to a whole column, so it is the same for every feature group. Sampling groups are
// separate statistics objects with modes of their own and have to be set too.
template <class Statistics>
void set_modes(std::vector<Statistics>& feature_groups, auto assign) {
    for (Statistics& statistics : feature_groups) {
        assign(statistics);
        for (Statistics& sampling_group : statistics.sampling_groups) assign(sampling_group);
    }
}

}  // namespace

Expected<std::vector<PreTrainingStatistics>> data_bias_by_group(FeatureGroupCodes codes, std::uint32_t group_count,
                                                                const LabelInput& ground_truth,
                                                                std::optional<std::uint64_t> first_row) {
    // Lengths are compared first because the counting loop reads one label per code without a
    // bounds check.
    if (ground_truth.column.size() != codes.size()) return make_error("Arrays have different lengths");
    if (!codes_within(codes, group_count)) return make_usage_error("a group code is not below the group count");
    // The column is labelled once as a whole, before the split, so all feature groups share one
    // labelling and one mode.
    const Labelled truth = label_column(ground_truth);
    auto feature_groups = gather_pre_training_by_group(codes, group_count, truth.labels, first_row);
    set_modes(feature_groups, [&](PreTrainingStatistics& statistics) { statistics.ground_truth_mode = truth.mode; });
    return feature_groups;
}

Expected<std::vector<PostTrainingStatistics>> model_bias_by_group(FeatureGroupCodes codes, std::uint32_t group_count,
                                                                  const LabelInput& ground_truth,
                                                                  const LabelInput& prediction,
                                                                  std::optional<std::uint64_t> first_row) {
    // Both columns must match the codes. This also keeps an empty prediction from being taken as
    // an absent one when there are rows to count.
    if (ground_truth.column.size() != codes.size() || prediction.column.size() != codes.size()) {
        return make_error("Arrays have different lengths");
    }
    if (!codes_within(codes, group_count)) return make_usage_error("a group code is not below the group count");
    const Labelled truth = label_column(ground_truth);
    const Labelled predicted = label_column(prediction);
    // Truth and prediction are labelled independently, so their modes can differ and are stored
    // separately below.
    auto feature_groups = gather_post_training_by_group(codes, group_count, truth.labels, predicted.labels, first_row);
    set_modes(feature_groups, [&](PostTrainingStatistics& statistics) {
        statistics.ground_truth_mode = truth.mode;
        statistics.prediction_mode = predicted.mode;
    });
    return feature_groups;
}

}  // namespace quorvane
