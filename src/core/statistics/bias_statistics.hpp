// Statistics of the bias analyses, gathered from the label vectors of a row range (feature,
// ground truth and, after training, predictions) and merged across row ranges. Facet a is the rows
// whose feature label is 1, facet d every other row. The metrics are finalised from them in
// core/metrics/.
#pragma once

#include <cstdint>
#include <span>

#include "core/columns/label_mode.hpp"
#include "core/statistics/row_range.hpp"

namespace quorvane {

using Labels = std::span<const std::int16_t>;

struct FacetLabelCounts {
    std::uint64_t rows = 0;
    std::uint64_t positives = 0;  // ground-truth labels of 1
};

struct PreTrainingStatistics {
    RowRange range;
    LabelMode feature_mode = LabelMode::text;
    LabelMode ground_truth_mode = LabelMode::text;
    FacetLabelCounts facet_a;
    FacetLabelCounts facet_d;
};

// One facet's confusion counts of predicted against ground-truth labels.
struct ConfusionCounts {
    std::uint64_t true_positives = 0;   // p 1, t 1
    std::uint64_t false_positives = 0;  // p 1, t 0
    std::uint64_t false_negatives = 0;  // p 0, t 1
    std::uint64_t true_negatives = 0;   // p 0, t 0

    std::uint64_t rows() const noexcept { return true_positives + false_positives + false_negatives + true_negatives; }
};

struct PostTrainingStatistics {
    RowRange range;
    LabelMode feature_mode = LabelMode::text;
    LabelMode ground_truth_mode = LabelMode::text;
    LabelMode prediction_mode = LabelMode::text;
    ConfusionCounts facet_a;
    ConfusionCounts facet_d;
    // The entropy index's float walks over facet a's rows, then facet d's: the benefit total and
    // S = sum ((b / mean)^2 - 1). Kept when range.walk_covers_rows.
    float benefit_walk = 0.0f;
    float entropy_spread_walk = 0.0f;
};

// The label vectors have equal lengths (checked by the caller).
PreTrainingStatistics gather_pre_training(Labels feature, Labels ground_truth, Totals kept);
PostTrainingStatistics gather_post_training(Labels feature, Labels ground_truth, Labels prediction, Totals kept);

Expected<PreTrainingStatistics> merge(PreTrainingStatistics left, const PreTrainingStatistics& right);
Expected<PostTrainingStatistics> merge(PostTrainingStatistics left, const PostTrainingStatistics& right);

// A correctly predicted negative earns 2, not 1: stored baselines were computed this way.
// b = 0 for p 0 and t 1, 1 for p 1 and t 1, 2 otherwise.
inline std::uint64_t benefit_total(const ConfusionCounts& counts) noexcept {
    return counts.true_positives + 2 * (counts.false_positives + counts.true_negatives);
}

}  // namespace quorvane
