// Model bias (after training): each facet's confusion counts gathered from the feature,
// ground-truth and prediction columns, merged, finalised into the twelve metrics of
// model_bias_analyzer; its record and table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/analyses/data_bias.hpp"
#include "core/analyses/metric_row.hpp"
#include "core/columns/column.hpp"
#include "core/columns/label_mode.hpp"
#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/statistics/fields.hpp"
#include "core/statistics/label_counts.hpp"
#include "core/statistics/record_codec.hpp"

namespace quorvane {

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
    // The entropy index's float walks (label_counts.hpp); meaningful while range.walk_covers_rows.
    float benefit_walk = 0.0f;
    float entropy_spread_walk = 0.0f;
    SamplingGroups<PostTrainingStatistics> sampling_groups;

    static constexpr std::string_view kMismatch = kLabellingMismatch;

    template <class Visit, class... Self>
    static void fields(Visit&& visit, Self&... self) {
        visit(Mode{"feature_mode"}, self.feature_mode...);
        visit(Mode{"ground_truth_mode"}, self.ground_truth_mode...);
        visit(Mode{"prediction_mode"}, self.prediction_mode...);
        visit(Count{"facet_a_true_positives"}, self.facet_a.true_positives...);
        visit(Count{"facet_a_false_positives"}, self.facet_a.false_positives...);
        visit(Count{"facet_a_false_negatives"}, self.facet_a.false_negatives...);
        visit(Count{"facet_a_true_negatives"}, self.facet_a.true_negatives...);
        visit(Count{"facet_d_true_positives"}, self.facet_d.true_positives...);
        visit(Count{"facet_d_false_positives"}, self.facet_d.false_positives...);
        visit(Count{"facet_d_false_negatives"}, self.facet_d.false_negatives...);
        visit(Count{"facet_d_true_negatives"}, self.facet_d.true_negatives...);
        visit(Walk{"benefit_walk"}, self.benefit_walk...);
        visit(Walk{"entropy_spread_walk"}, self.entropy_spread_walk...);
    }
};

// A correctly predicted negative earns 2, not 1: stored baselines were computed this way.
// b = 0 for p 0 and t 1, 1 for p 1 and t 1, 2 otherwise.
inline std::uint64_t benefit_total(const ConfusionCounts& counts) noexcept {
    return counts.true_positives + 2 * (counts.false_positives + counts.true_negatives);
}

// One facet's counts as 32-bit floats, each rounded once.
struct FacetQuantities {
    float rows;                 // n
    float predicted_positives;  // P (= PP)
    float actual_positives;     // Y
    float true_positives, false_positives, false_negatives, true_negatives;
    float predicted_zeros;      // PN
    float actual_zeros;         // YN
};

struct PostTrainingQuantities {
    FacetQuantities a, d;
    float generalized_entropy;  // the benefit index over both facets' rows
};

// The label vectors have equal lengths (checked by the caller).
PostTrainingStatistics gather_post_training(Labels feature, Labels ground_truth, Labels prediction, Totals kept);

// The counts with their sampling groups, `first_row` being the position of the first row.
PostTrainingStatistics gather_sampled_post_training(Labels feature, Labels ground_truth, Labels prediction,
                                                    std::uint64_t first_row);

// An empty facet fails with "no deviaton". Only DisparateImpact's zero denominator is guarded;
// every other zero denominator yields the IEEE infinity or NaN.
Expected<MetricMap> post_training_bias(const PostTrainingStatistics& statistics);

struct ModelBias {
    using Statistics = PostTrainingStatistics;
    static constexpr RecordKind kind = RecordKind::model_bias;
    static constexpr std::string_view name = "model bias statistics";
    static constexpr std::string_view table = "model-bias";

    static std::span<const MetricRow<PostTrainingQuantities>> metrics() noexcept;

    // Counts the rows by both candidate labels of each column in one pass, each item read once, and
    // takes each column's mode (its profile's when it has one, else its distinct count's) at the
    // end; then the entropy index's walks (label_counts.hpp), which read the rows once more.
    // Unequal lengths are refused.
    static Expected<Statistics> gather(Totals kept, const LabelInput& feature, const LabelInput& ground_truth,
                                       const LabelInput& prediction);
    // With sampling groups, `first_row` being the position of the first row in the whole data.
    static Expected<Statistics> gather_sampled(const LabelInput& feature, const LabelInput& ground_truth,
                                               const LabelInput& prediction, std::uint64_t first_row);

    // The eight confusion counts add up to the record's rows.
    static bool consistent(const Statistics& statistics) noexcept;

    // "no deviaton" for an empty facet.
    static Expected<PostTrainingQuantities> quantities(const Statistics& statistics);
    static Expected<MetricMap> finalise(const Statistics& statistics) { return post_training_bias(statistics); }
};

}  // namespace quorvane
