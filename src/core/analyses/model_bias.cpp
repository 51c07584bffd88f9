#include "core/analyses/model_bias.hpp"

#include <optional>
#include <vector>

#include "core/analyses/family.hpp"
#include "core/statistics/exact_sum.hpp"

#include <string>

namespace quorvane {

namespace {

using Q = PostTrainingQuantities;
using enum Comparison;
using enum DriftNumber;

// Model bias metrics use one key for reading, selecting and reporting, and one message prefix.
constexpr MetricRow<Q> row(std::string_view key, float (*formula)(const Q&), Comparison comparison,
                           DriftNumber number, std::string_view missing_message) {
    return {key, key, key, formula, {comparison, number, "Exceed baseline by: "}, missing_message};
}

// Sums are taken in 64-bit integers and converted afterwards, so each rounds once. With 16777217
// true and 1 false positives, predicted_positives is 16777218, while adding the two converted
// floats would give 16777216. For the same reason actual_positives can differ from true_positives
// + false_negatives in a formula, so swapping one for the other may change results on large
// counts.
FacetQuantities quantities_of(const ConfusionCounts& counts) {
    FacetQuantities q{};
    q.rows = static_cast<float>(counts.rows());
    q.predicted_positives = static_cast<float>(counts.true_positives + counts.false_positives);
    q.actual_positives = static_cast<float>(counts.true_positives + counts.false_negatives);
    q.true_positives = static_cast<float>(counts.true_positives);
    q.false_positives = static_cast<float>(counts.false_positives);
    q.false_negatives = static_cast<float>(counts.false_negatives);
    q.true_negatives = static_cast<float>(counts.true_negatives);
    q.predicted_zeros = static_cast<float>(counts.false_negatives + counts.true_negatives);
    q.actual_zeros = static_cast<float>(counts.false_positives + counts.true_negatives);
    return q;
}

// GeneralizedEntropy = (n × 0.5) × S with S = sum ((b / mean)^2 − 1) over facet a's rows, then
// facet d's: a multiple of S, not S / 2n, is what stored baselines hold. Up to 2^24 rows of one
// gather it takes the float walks in row order; otherwise the exact benefit total and the exact S
// from the count of each benefit.
float generalized_entropy(const PostTrainingStatistics& statistics) {
    const ConfusionCounts& a = statistics.facet_a;
    const ConfusionCounts& d = statistics.facet_d;
    const std::uint64_t rows = statistics.range.rows;
    const float n = static_cast<float>(rows);
    // Both conditions matter: the flag says the walk fields describe these rows, and the row limit
    // keeps larger data on the count-based route below.
    if (statistics.range.walk_covers_rows && rows <= kWalkedRows) {
        return (n * 0.5f) * statistics.entropy_spread_walk;
    }
    // Worked example of this route: one row of each outcome gives benefits 1 + 2 + 0 + 2 = 5 and a
    // mean of 1.25. The terms are -1 for b = 0, -0.36 for b = 1 and 1.56 twice for b = 2, so S =
    // 1.76 and the result is (4 × 0.5) × 1.76 = 3.52.
    const float mean = static_cast<float>(benefit_total(a) + benefit_total(d)) / n;
    // The index is the benefit itself, so the order must stay 0, 1, 2 and agree with the weights
    // in benefit_total; changing one without the other would pair the mean with the wrong spread.
    const std::uint64_t benefit_counts[3] = {
        a.false_negatives + d.false_negatives,
        a.true_positives + d.true_positives,
        a.false_positives + a.true_negatives + d.false_positives + d.true_negatives,
    };
    ExactSum spread;
    for (std::size_t b = 0; b < 3; ++b) {
        const float ratio = static_cast<float>(b) / mean;
        // Rows with the same benefit share one term, so it is computed once as a float and added
        // with its count. Rounding of the sum waits until rounded().
        spread.add_repeated(ratio * ratio - 1.0f, benefit_counts[b]);
    }
    return (n * 0.5f) * spread.rounded();
}

// Four metrics subtract facet a's value from facet d's; every formula holds exactly as written.
// The two signed rows still report the absolute difference; the irregular "not present" messages
// are what callers of the report construction already match on.
const auto model_bias_metrics = std::to_array<MetricRow<PostTrainingQuantities>>({
    // P_a/Y_a − P_d/Y_d
    row("DifferenceInPositivePredictedLabels",
        [](const Q& q) {
            return q.a.predicted_positives / q.a.actual_positives - q.d.predicted_positives / q.d.actual_positives;
        },
        magnitude_above, magnitude_gap, "DifferenceInPositivePredictedLabels is not present"),
    // r_a / r_d, exactly 0 when r_d == 0 (a NaN r_d is not zero and divides through)
    row("DisparateImpact",
        [](const Q& q) {
            const float ratio_a = q.a.predicted_positives / q.a.actual_positives;
            const float ratio_d = q.d.predicted_positives / q.d.actual_positives;
            // If facet d has actual but no predicted positives, ratio_d is 0 and the metric is 0
            // rather than infinity. If it has neither, ratio_d is 0/0, the comparison is false and
            // NaN is returned.
            return ratio_d == 0.0f ? 0.0f : ratio_a / ratio_d;
        },
        rises_above, absolute_gap, "DisparateImpact is not present"),
    // (TP_a + TN_a)/n_a − (TP_d + TN_d)/n_d
    row("AccuracyDifference",
        [](const Q& q) {
            // Neither denominator is zero for quantities built by ModelBias::quantities, which
            // refuses an empty facet.
            return (q.a.true_positives + q.a.true_negatives) / q.a.rows -
                   (q.d.true_positives + q.d.true_negatives) / q.d.rows;
        },
        magnitude_above, magnitude_gap, "AccuracyDifference is not present"),
    // TP/(TP + FN), a − d
    row("RecallDifference",
        [](const Q& q) {
            // A facet without ground-truth positives gives 0/0, and that NaN carries through the
            // subtraction.
            return q.a.true_positives / (q.a.true_positives + q.a.false_negatives) -
                   q.d.true_positives / (q.d.true_positives + q.d.false_negatives);
        },
        magnitude_above, magnitude_gap, "RecallDifference is not present"),
    // Y/P, a − d
    row("DifferenceInConditionalAcceptance",
        [](const Q& q) {
            return q.a.actual_positives / q.a.predicted_positives - q.d.actual_positives / q.d.predicted_positives;
        },
        magnitude_above, magnitude_gap, "DifferenceInConditionalAcceptance is not present"),
    // TP/(TP + FP), a − d
    row("DifferenceInAcceptanceRate",
        [](const Q& q) {
            return q.a.true_positives / (q.a.true_positives + q.a.false_positives) -
                   q.d.true_positives / (q.d.true_positives + q.d.false_positives);
        },
        magnitude_above, magnitude_gap, "DifferenceInAcceptanceRates is not present"),
    // TN/(TN + FP), d − a
    row("SpecialityDifference",
        [](const Q& q) {
            // The operands are reversed from the rows above: 8 of 10 actual zeros recognised in
            // facet d against 6 of 10 in facet a gives +0.2.
            return q.d.true_negatives / (q.d.true_negatives + q.d.false_positives) -
                   q.a.true_negatives / (q.a.true_negatives + q.a.false_positives);
        },
        magnitude_above, magnitude_gap, "SpecialityDifference not present"),
    // YN/PN, d − a
    row("DifferenceInConditionalRejection",
        [](const Q& q) { return q.d.actual_zeros / q.d.predicted_zeros - q.a.actual_zeros / q.a.predicted_zeros; },
        magnitude_above, magnitude_gap, "DifferenceInConditionalRejection not present"),
    // TN/(TN + FN), d − a
    row("DifferenceInRejectionRate",
        [](const Q& q) {
            return q.d.true_negatives / (q.d.true_negatives + q.d.false_negatives) -
                   q.a.true_negatives / (q.a.true_negatives + q.a.false_negatives);
        },
        magnitude_above, magnitude_gap, "DifferenceInRejectionRate is not present"),
    // FN/FP, d − a
    row("TreatmentEquity",
        [](const Q& q) {
            // A facet with false negatives but no false positives gives infinity, and one with
            // neither gives NaN. Two infinite facets also end as NaN, because infinity minus
            // infinity has no value.
            return q.d.false_negatives / q.d.false_positives - q.a.false_negatives / q.a.false_positives;
        },
        magnitude_above, magnitude_gap, "TreatmentEquity is not present"),
    // PN_d/(PN_a + PN_d) − PP_d/(PP_a + PP_d)
    row("ConditionalDemographicDesparityPredictedLabels",
        [](const Q& q) {
            // Facet d's share of the predicted zeros less its share of the predicted ones. With 20
            // and 30 zeros, and 30 and 20 ones, in facets a and d, this is 0.6 − 0.4 = 0.2.
            return q.d.predicted_zeros / (q.a.predicted_zeros + q.d.predicted_zeros) -
                   q.d.predicted_positives / (q.a.predicted_positives + q.d.predicted_positives);
        },
        magnitude_above, magnitude_gap, "ConditionalDemographicDesparityPredictedLabels is not present"),
    // (n × 0.5) × Σ ((b/μ)² − 1), see generalized_entropy
    row("GeneralizedEntropy", [](const Q& q) { return q.generalized_entropy; }, rises_above, absolute_gap,
        "GeneralizedEntropy is not present"),
});

}  // namespace

std::span<const MetricRow<PostTrainingQuantities>> ModelBias::metrics() noexcept { return model_bias_metrics; }

namespace {

// One pass over the three columns for the counts (the rows counted by their candidate labels, by
// sampling group too with `first_row`, the modes chosen at the end), then the entropy index's walks
// under those modes.
PostTrainingStatistics counted_post_training(const BiasColumns& columns, Totals kept, CandidateCounts& counts,
                                             std::optional<std::uint64_t> first_row = {}) {
    counts = count_candidate_labels(columns, first_row);
    const LabelCells cells = cells_of(counts);
    const std::uint64_t rows = counts.rows;
    PostTrainingStatistics statistics;
    statistics.range = RowRange::gathered(rows, kept);
    // cell 4f + 2p + t
    statistics.facet_a = {cells[7], cells[6], cells[5], cells[4]};
    statistics.facet_d = {cells[3], cells[2], cells[1], cells[0]};
    // The walks decide the entropy index only up to kWalkedRows rows.
    if (keeps_walk(kept) && rows <= kWalkedRows && rows > 0) {
        const EntropyWalk walk = walk_entropy(
            columns, counts, benefit_total(statistics.facet_a) + benefit_total(statistics.facet_d));
        statistics.benefit_walk = walk.benefits;
        statistics.entropy_spread_walk = walk.spread;
    } else {
        statistics.range.walk_covers_rows = false;
    }
    return statistics;
}

// A gather's counts by sampling group as its sampling groups (the totals' counts are theirs
// together); the modes are left for the caller to set.
PostTrainingStatistics counted_sampled_post_training(const BiasColumns& columns, std::uint64_t first_row,
                                                     CandidateCounts& counts) {
    PostTrainingStatistics statistics = counted_post_training(columns, Totals::both, counts, first_row);
    statistics.sampling_groups.reserve(kSamplingGroups);
    for (const LabelCells& cells : sampling_group_cells(counts)) {
        PostTrainingStatistics sampling_group;
        sampling_group.range = RowRange::gathered(rows_of(cells), Totals::exact);
        // cell 4f + 2p + t
        sampling_group.facet_a = {cells[7], cells[6], cells[5], cells[4]};
        sampling_group.facet_d = {cells[3], cells[2], cells[1], cells[0]};
        statistics.sampling_groups.push_back(sampling_group);
    }
    return statistics;
}

}  // namespace

// The mode fields keep their defaults, since the local counts are dropped on return; a caller that
// knows the columns' modes has to set them, as labelled_and_gathered does.
PostTrainingStatistics gather_post_training(Labels feature, Labels ground_truth, Labels prediction, Totals kept) {
    const LabelInput feature_view = label_view(feature);
    // The prediction is passed by address and so needs a named object. The ground-truth view can
    // be a temporary because it lives until the full call expression ends.
    const LabelInput prediction_view = label_view(prediction);
    CandidateCounts counts;
    return counted_post_training({feature_view, label_view(ground_truth), &prediction_view}, kept, counts);
}

PostTrainingStatistics gather_sampled_post_training(Labels feature, Labels ground_truth, Labels prediction,
                                                    std::uint64_t first_row) {
    const LabelInput feature_view = label_view(feature);
    const LabelInput prediction_view = label_view(prediction);
    CandidateCounts counts;
    return counted_sampled_post_training({feature_view, label_view(ground_truth), &prediction_view}, first_row,
                                         counts);
}

namespace {

// Each column read in place as the one-call analysis reads it (an Arrow column labelled ahead).
template <class Gather>
Expected<PostTrainingStatistics> counted_columns(const LabelInput& feature, const LabelInput& ground_truth,
                                                 const LabelInput& prediction, Gather gather) {
    const std::size_t rows = feature.column.size();
    if (ground_truth.column.size() != rows || prediction.column.size() != rows) {
        return make_error("Arrays have different lengths");
    }
    CandidateCounts counts;
    const Countable feature_held = countable(feature), truth_held = countable(ground_truth),
                    prediction_held = countable(prediction);
    PostTrainingStatistics statistics = gather(
        BiasColumns{feature_held.input(feature), truth_held.input(ground_truth), &prediction_held.input(prediction)},
        counts);
    const LabelMode feature_mode = feature_held.mode.value_or(counts.modes[0]);
    const LabelMode ground_truth_mode = truth_held.mode.value_or(counts.modes[1]);
    const LabelMode prediction_mode = prediction_held.mode.value_or(counts.modes[2]);
    statistics.feature_mode = feature_mode;
    statistics.ground_truth_mode = ground_truth_mode;
    statistics.prediction_mode = prediction_mode;
    for (PostTrainingStatistics& sampling_group : statistics.sampling_groups) {
        sampling_group.feature_mode = feature_mode;
        sampling_group.ground_truth_mode = ground_truth_mode;
        sampling_group.prediction_mode = prediction_mode;
    }
    return statistics;
}

}  // namespace

Expected<PostTrainingStatistics> ModelBias::gather(Totals kept, const LabelInput& feature,
                                                   const LabelInput& ground_truth, const LabelInput& prediction) {
    return counted_columns(feature, ground_truth, prediction, [kept](const BiasColumns& columns, CandidateCounts& counts) {
        return counted_post_training(columns, kept, counts);
    });
}

Expected<PostTrainingStatistics> ModelBias::gather_sampled(const LabelInput& feature, const LabelInput& ground_truth,
                                                           const LabelInput& prediction, std::uint64_t first_row) {
    return counted_columns(feature, ground_truth, prediction,
                           [first_row](const BiasColumns& columns, CandidateCounts& counts) {
                               return counted_sampled_post_training(columns, first_row, counts);
                           });
}

// from_record applies this to the record and to each of its groups, so a record stating 10 rows
// whose counts add up to 9 is rejected. The walks and modes are not examined.
bool ModelBias::consistent(const Statistics& statistics) noexcept {
    const ConfusionCounts& a = statistics.facet_a;
    const ConfusionCounts& d = statistics.facet_d;
    return sums_to(statistics.range.rows, {a.true_positives, a.false_positives, a.false_negatives, a.true_negatives,
                                           d.true_positives, d.false_positives, d.false_negatives, d.true_negatives});
}

Expected<PostTrainingQuantities> ModelBias::quantities(const Statistics& statistics) {
    // Checked before any division, so both facets' row counts are at least 1 in every formula.
    if (statistics.facet_a.rows() == 0 || statistics.facet_d.rows() == 0) return make_error("no deviaton");
    return PostTrainingQuantities{quantities_of(statistics.facet_a), quantities_of(statistics.facet_d),
                                  generalized_entropy(statistics)};
}

// The quantities are computed once and shared by all formulas; a failure is passed on unchanged,
// so no partial map is returned.
Expected<MetricMap> post_training_bias(const PostTrainingStatistics& statistics) {
    auto q = ModelBias::quantities(statistics);
    if (!q) return std::move(q).error();
    return metric_map_of(model_bias_metrics, *q);
}

}  // namespace quorvane
