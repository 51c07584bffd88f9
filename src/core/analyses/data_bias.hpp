// Data bias (before training): facet label counts gathered from the feature and ground-truth
// columns, merged, finalised into the seven metrics of data_bias_analyzer; its record and table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/analyses/metric_row.hpp"
#include "core/columns/column.hpp"
#include "core/columns/label_mode.hpp"
#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/statistics/fields.hpp"
#include "core/statistics/label_counts.hpp"
#include "core/statistics/record_codec.hpp"

namespace quorvane {

inline constexpr std::string_view kLabellingMismatch =
    "statistics gathered under different labelling modes cannot be merged";

struct FacetLabelCounts {
    std::uint64_t rows = 0;
    std::uint64_t positives = 0;  // ground-truth labels of 1
};

struct PreTrainingStatistics {
    RowRange range;
    LabelMode feature_mode = LabelMode::text;
    LabelMode ground_truth_mode = LabelMode::text;
    FacetLabelCounts facet_a;  // rows whose feature label is 1
    FacetLabelCounts facet_d;  // every other row
    SamplingGroups<PreTrainingStatistics> sampling_groups;

    static constexpr std::string_view kMismatch = kLabellingMismatch;

    template <class Visit, class... Self>
    static void fields(Visit&& visit, Self&... self) {
        visit(Mode{"feature_mode"}, self.feature_mode...);
        visit(Mode{"ground_truth_mode"}, self.ground_truth_mode...);
        visit(Count{"facet_a_rows"}, self.facet_a.rows...);
        visit(Count{"facet_a_positives"}, self.facet_a.positives...);
        visit(Count{"facet_d_rows"}, self.facet_d.rows...);
        visit(Count{"facet_d_positives"}, self.facet_d.positives...);
    }
};

// The counts as 32-bit floats, each rounded once: N (rows), q = positives / N, and the label
// totals of ones and zeros.
struct PreTrainingQuantities {
    float rows_a, rows_d, total;
    float proportion_a, proportion_d;
    float ones_a, ones_d, zeros_a, zeros_d;
};

// The label vectors have equal lengths (checked by the caller).
PreTrainingStatistics gather_pre_training(Labels feature, Labels ground_truth, Totals kept);

// The counts with their sampling groups, `first_row` being the position of the first row.
PreTrainingStatistics gather_sampled_pre_training(Labels feature, Labels ground_truth, std::uint64_t first_row);

// An empty facet fails with "No deviation". Nothing else is guarded: a facet without (or with
// only) positive labels yields the IEEE infinity or NaN.
Expected<MetricMap> pre_training_bias(const PreTrainingStatistics& statistics);

struct DataBias {
    using Statistics = PreTrainingStatistics;
    static constexpr RecordKind kind = RecordKind::data_bias;
    static constexpr std::string_view name = "data bias statistics";
    static constexpr std::string_view table = "data-bias";

    static std::span<const MetricRow<PreTrainingQuantities>> metrics() noexcept;

    // Counts the rows by both candidate labels of each column in one pass, each item read once, and
    // takes each column's mode (its profile's when it has one, else its distinct count's) at the
    // end; unequal lengths are refused.
    static Expected<Statistics> gather(Totals kept, const LabelInput& feature, const LabelInput& ground_truth);
    // With sampling groups, `first_row` being the position of the first row in the whole data.
    static Expected<Statistics> gather_sampled(const LabelInput& feature, const LabelInput& ground_truth,
                                               std::uint64_t first_row);

    // The facets' rows add up to the record's rows; positives are within their facet.
    static bool consistent(const Statistics& statistics) noexcept;

    // "No deviation" for an empty facet.
    static Expected<PreTrainingQuantities> quantities(const Statistics& statistics);
    static Expected<MetricMap> finalise(const Statistics& statistics) { return pre_training_bias(statistics); }
};

}  // namespace quorvane
