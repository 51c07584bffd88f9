#include "core/analyses/data_bias.hpp"

#include "core/analyses/family.hpp"
#include "core/math/logarithms.hpp"
#include "core/statistics/label_counts.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace quorvane {

namespace {

// One facet's term of a binary KL divergence: q·ln(q/p) + (1−q)·ln((1−q)/(1−p)), with our own ln,
// which gives the C library's logf bit for bit on every platform.
float binary_kl_term(float q, float p) {
    // With q = 0.5 and p = 0.25 this is 0.5·ln 2 + 0.5·ln(2/3) ≈ 0.144. A q of exactly 0 or 1
    // gives NaN, because a zero weight multiplies an infinite or NaN logarithm.
    return q * log_f32(q / p) + (1.0f - q) * log_f32((1.0f - q) / (1.0f - p));
}

using Q = PreTrainingQuantities;
using enum Comparison;
using enum DriftNumber;

// The misspelt keys, failure keys, prefixes and messages are what stored reports and their readers
// already hold. TotalVariationDistance is selected by that name but stored as
// "TotalVarationDistance".
const auto data_bias_metrics = std::to_array<MetricRow<PreTrainingQuantities>>({
    // |N_a − N_d| / T
    {"ClassImbalance", "ClassImbalance", "ClassImbalance",
     [](const Q& q) { return std::abs(q.rows_a - q.rows_d) / q.total; },
     {magnitude_above, magnitude_gap, "Exceeded baseline by: "}, "ClassImbalance not present"},
    // q_a − q_d, signed
    {"DifferenceInProportionOfLabels", "DifferenceInProportionOfLabels", "DfferenceInProportionOfLabels",
     [](const Q& q) { return q.proportion_a - q.proportion_d; },
     {magnitude_above, magnitude_gap, "Exceed baseline by: "}, "DifferenceInProportionOfLabels not present"},
    // q_a·ln(q_a/q_d) + (1−q_a)·ln((1−q_a)/(1−q_d))
    {"KlDivergence", "KlDivergence", "KlDivergence",
     [](const Q& q) { return binary_kl_term(q.proportion_a, q.proportion_d); },
     {rises_above, rise, "Execeed baseline by: "}, "KlDivergence not present"},
    // 0.5·(K_a + K_d), each facet measured against the mean proportion m = 0.5·(q_a + q_d)
    {"JsDivergence", "JsDivergence", "JsDivergance",
     [](const Q& q) {
         // Shares 0.5 and 0.25 give m = 0.375, terms of about 0.0323 and 0.0354, and a result of
         // about 0.034. Swapping the facets leaves the value unchanged, unlike KlDivergence.
         const float m = 0.5f * (q.proportion_a + q.proportion_d);
         return 0.5f * (binary_kl_term(q.proportion_a, m) + binary_kl_term(q.proportion_d, m));
     },
     {rises_above, rise, "Execeed baseline by: "}, "JsDivergence not present"},
    // sqrt((q_a − q_d)² + ((1 − q_a) − (1 − q_d))²)
    {"LpNorm", "LpNorm", "LpNorm",
     [](const Q& q) {
         // The two gaps are equal and opposite apart from rounding, so the norm is about √2 times
         // the share gap: 0.5 against 0.25 gives about 0.354. Simplifying the formula could change
         // the last bits of the result.
         const float positive_gap = q.proportion_a - q.proportion_d;
         const float negative_gap = (1.0f - q.proportion_a) - (1.0f - q.proportion_d);
         return std::sqrt(positive_gap * positive_gap + negative_gap * negative_gap);
     },
     {rises_above, rise, "Exceeded baseline by: "}, "LpNorm not present"},
    // |q_a − q_d|
    {"TotalVarationDistance", "TotalVariationDistance", "TotalVariationDistance",
     [](const Q& q) { return std::abs(q.proportion_a - q.proportion_d); },
     {rises_above, rise, "Exceed baseline by: "}, "TotalVariationDifference not present"},
    // the smaller of the two label gaps: stored baselines take the minimum, not the maximum
    {"KolmorogvSmirnov", "KolmorogvSmirnov", "KolmorogvSmirnov",
     [](const Q& q) {
         // With two labels the zero share is one less the one share, so both gaps agree apart from
         // rounding. For 5 ones in 10 rows against 5 in 20, each gap is 0.25.
         const float zeros_gap = std::abs(q.zeros_a / q.rows_a - q.zeros_d / q.rows_d);
         const float ones_gap = std::abs(q.ones_a / q.rows_a - q.ones_d / q.rows_d);
         return std::min(zeros_gap, ones_gap);
     },
     {rises_above, rise, "Exceed baseline by: "}, "KolmogorvSmirnov is not present"},
});

}  // namespace

std::span<const MetricRow<PreTrainingQuantities>> DataBias::metrics() noexcept { return data_bias_metrics; }

namespace {

// Facet d is never counted directly: it is what remains after facet a is subtracted. With 10 rows,
// a = 4, t = 5 and at = 3, facet a holds 4 rows with 3 positives and facet d holds 6 with 2. The
// subtractions are unsigned, so a must not exceed rows, nor at exceed t. The modes and groups are
// left for the caller to fill in.
PreTrainingStatistics pre_training_of(const LabelSums& sums, std::uint64_t rows, Totals kept) {
    PreTrainingStatistics statistics;
    statistics.range = RowRange::gathered(rows, kept);
    statistics.facet_a = {sums.a, sums.at};
    statistics.facet_d = {rows - sums.a, sums.t - sums.at};
    return statistics;
}

// One pass over both columns: the rows counted by their candidate labels, the modes chosen at the end.
PreTrainingStatistics counted_pre_training(const LabelInput& feature, const LabelInput& ground_truth, Totals kept) {
    // The order of the inputs fixes the order of the modes: index 0 is the feature and index 1 the
    // truth. Swapping the inputs would also swap which column defines the facets.
    const CandidateCounts counts = count_candidate_labels({feature, ground_truth});
    PreTrainingStatistics statistics = pre_training_of(sums_of(cells_of(counts)), counts.rows, kept);
    statistics.feature_mode = counts.modes[0];
    statistics.ground_truth_mode = counts.modes[1];
    return statistics;
}

// The counts of all rows and of each sampling group, from one pass counted by sampling group; the
// modes are left for the caller to set.
PreTrainingStatistics sampled_pre_training_of(const CandidateCounts& counts) {
    // The totals' counts are the sampling groups' together.
    PreTrainingStatistics statistics = pre_training_of(sums_of(cells_of(counts)), counts.rows, Totals::both);
    statistics.sampling_groups.reserve(kSamplingGroups);
    for (const LabelCells& cells : sampling_group_cells(counts)) {
        statistics.sampling_groups.push_back(pre_training_of(sums_of(cells), rows_of(cells), Totals::exact));
    }
    return statistics;
}

void set_modes(PreTrainingStatistics& statistics, LabelMode feature_mode, LabelMode ground_truth_mode) {
    statistics.feature_mode = feature_mode;
    statistics.ground_truth_mode = ground_truth_mode;
    for (PreTrainingStatistics& sampling_group : statistics.sampling_groups) {
        sampling_group.feature_mode = feature_mode;
        sampling_group.ground_truth_mode = ground_truth_mode;
    }
}

}  // namespace

// The labels are wrapped as inputs so that they share the counting pass used for raw columns.
// Lengths are not checked here, and the modes recorded are those found for the wrapped labels.
PreTrainingStatistics gather_pre_training(Labels feature, Labels ground_truth, Totals kept) {
    return counted_pre_training(label_view(feature), label_view(ground_truth), kept);
}

PreTrainingStatistics gather_sampled_pre_training(Labels feature, Labels ground_truth, std::uint64_t first_row) {
    return sampled_pre_training_of(count_candidate_labels({label_view(feature), label_view(ground_truth)}, first_row));
}

Expected<PreTrainingStatistics> DataBias::gather(Totals kept, const LabelInput& feature,
                                                 const LabelInput& ground_truth) {
    // This check must come first, because the counting helper does not compare lengths itself.
    if (feature.column.size() != ground_truth.column.size()) return make_error("Arrays have different lengths");
    // Both held objects stay in scope until the count is done, as the inputs passed to it are
    // obtained from them.
    const Countable feature_held = countable(feature), truth_held = countable(ground_truth);
    PreTrainingStatistics statistics =
        counted_pre_training(feature_held.input(feature), truth_held.input(ground_truth), kept);
    // A mode carried by the held form replaces the one the count reported for that column; without
    // one, the counted mode stands.
    if (feature_held.mode) statistics.feature_mode = *feature_held.mode;
    if (truth_held.mode) statistics.ground_truth_mode = *truth_held.mode;
    return statistics;
}

// The one-call analysis' pass (each column read once, in place), counting by sampling group too.
Expected<PreTrainingStatistics> DataBias::gather_sampled(const LabelInput& feature, const LabelInput& ground_truth,
                                                         std::uint64_t first_row) {
    if (feature.column.size() != ground_truth.column.size()) return make_error("Arrays have different lengths");
    const Countable feature_held = countable(feature), truth_held = countable(ground_truth);
    const CandidateCounts counts =
        count_candidate_labels({feature_held.input(feature), truth_held.input(ground_truth)}, first_row);
    PreTrainingStatistics statistics = sampled_pre_training_of(counts);
    set_modes(statistics, feature_held.mode.value_or(counts.modes[0]), truth_held.mode.value_or(counts.modes[1]));
    return statistics;
}

// The facets must split the rows exactly, and neither may have more positives than rows. The
// second rule keeps the unsigned subtraction for the zero counts in quantities from wrapping.
bool DataBias::consistent(const Statistics& statistics) noexcept {
    return sums_to(statistics.range.rows, {statistics.facet_a.rows, statistics.facet_d.rows}) &&
           statistics.facet_a.positives <= statistics.facet_a.rows &&
           statistics.facet_d.positives <= statistics.facet_d.rows;
}

Expected<PreTrainingQuantities> DataBias::quantities(const Statistics& statistics) {
    const FacetLabelCounts& a = statistics.facet_a;
    const FacetLabelCounts& d = statistics.facet_d;
    // Both facets need rows because each share divides by its facet's row count. A feature with
    // the same label on every row is therefore refused.
    if (a.rows == 0 || d.rows == 0) return make_error("No deviation");
    PreTrainingQuantities q{};
    q.rows_a = static_cast<float>(a.rows);
    q.rows_d = static_cast<float>(d.rows);
    // The addition, like the subtractions for the zeros, is done on integers before conversion, so
    // rounding to float happens once. For 8 rows with 3 positives the zeros are 5 and the share is
    // 0.375.
    q.total = static_cast<float>(a.rows + d.rows);
    q.ones_a = static_cast<float>(a.positives);
    q.ones_d = static_cast<float>(d.positives);
    q.zeros_a = static_cast<float>(a.rows - a.positives);
    q.zeros_d = static_cast<float>(d.rows - d.positives);
    q.proportion_a = q.ones_a / q.rows_a;
    q.proportion_d = q.ones_d / q.rows_d;
    return q;
}

// Evaluates the whole table, passing on the empty-facet error instead of returning a partial map.
Expected<MetricMap> pre_training_bias(const PreTrainingStatistics& statistics) {
    auto q = DataBias::quantities(statistics);
    if (!q) return std::move(q).error();
    return metric_map_of(data_bias_metrics, *q);
}

}  // namespace quorvane
