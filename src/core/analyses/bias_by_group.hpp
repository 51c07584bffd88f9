// The bias families for every group of a feature (feature group) at once: each row carries its
// feature group's code, one pass counts each feature group's label cells, and each feature group's
// statistics are its own cells as facet a and every other row (the total less the feature group) as
// facet d, finalised by the families' own tables. Used by the statistics module's feature-group
// gathers (data_bias_by_group and friends).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/analyses/data_bias.hpp"
#include "core/analyses/model_bias.hpp"
#include "core/columns/column.hpp"
#include "core/error_value.hpp"
#include "core/statistics/label_counts.hpp"

namespace quorvane {

// One feature group's code per row, each below the group count.
using FeatureGroupCodes = std::span<const std::uint32_t>;

// The entropy index's float walks run over facet a's rows, then facet d's, in row order; facet d
// of a feature group is every other row, so its walk cannot come from a total less the feature
// group's: each feature group walks the whole column once more. Past this many feature-group rows
// (feature groups × rows) the walks are not taken and GeneralizedEntropy comes from the exact sums,
// as merged statistics' does.
inline constexpr std::uint64_t kFeatureGroupWalkBudget = std::uint64_t{1} << 36;

// Each feature group's statistics, facet a being the rows of its code. `first_row` present: with
// sampling groups and both forms of totals (a chunk's gather); absent: the forms a one-call analysis
// of these rows keeps. The labels and codes have equal lengths (checked by the caller); the modes are
// left for the caller to set.
std::vector<PreTrainingStatistics> gather_pre_training_by_group(FeatureGroupCodes codes, std::uint32_t group_count,
                                                                Labels ground_truth,
                                                                std::optional<std::uint64_t> first_row);
std::vector<PostTrainingStatistics> gather_post_training_by_group(FeatureGroupCodes codes, std::uint32_t group_count,
                                                                  Labels ground_truth, Labels prediction,
                                                                  std::optional<std::uint64_t> first_row);

// The families' feature-group gathers: the truth (and prediction) labelled as the one-call
// analyzers label them, each feature group's feature labelled by equality with its code; codes at
// or past the group count and unequal lengths are refused.
Expected<std::vector<PreTrainingStatistics>> data_bias_by_group(FeatureGroupCodes codes, std::uint32_t group_count,
                                                                const LabelInput& ground_truth,
                                                                std::optional<std::uint64_t> first_row);
Expected<std::vector<PostTrainingStatistics>> model_bias_by_group(FeatureGroupCodes codes, std::uint32_t group_count,
                                                                  const LabelInput& ground_truth,
                                                                  const LabelInput& prediction,
                                                                  std::optional<std::uint64_t> first_row);

}  // namespace quorvane
