// Gathers with sampling groups against the plain definition: every row dealt one by one to
// sampling_group(row) and added there. Sizes cross the blocks of 32 rows, the kernels' blocks and
// the parallel parts, from first rows at and off block edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/analyses/data_bias.hpp"
#include "core/analyses/family.hpp"
#include "core/analyses/model_bias.hpp"
#include "core/parallel/parallel.hpp"
#include "core/statistics/sampling_groups.hpp"

namespace quorvane {
namespace {

struct Split {
    std::size_t rows;
    std::uint64_t first_row;
};

std::string split_name(const testing::TestParamInfo<Split>& info) {
    return std::to_string(info.param.rows) + "_rows_from_" + std::to_string(info.param.first_row);
}

const Split kSplits[] = {
    {0, 0},    {1, 0},       {1, 31},         {31, 1},       {32, 0},       {33, 31},
    {4095, 7}, {4097, 4064}, {70001, 123457}, {kParallelRows + 77, 5}, {kParallelRows * 3 + 1, (std::uint64_t{1} << 40) + 3},
};

class SampledGather : public testing::TestWithParam<Split> {};

TEST_P(SampledGather, DealsRowsAsTheRowByRowDefinition) {
    const auto [rows, first_row] = GetParam();
    std::vector<std::uint8_t> groups(rows);
    sampling_groups_of(first_row, rows, groups.data());
    for (std::size_t i = 0; i < rows; ++i) ASSERT_EQ(groups[i], sampling_group(first_row + i)) << i;
}

// Labels that are 0, 1 and other values (which are no label of 1), so that every cell fills.
std::vector<std::int16_t> labels(std::size_t rows, std::uint64_t seed) {
    std::vector<std::int16_t> values(rows);
    std::uint64_t state = seed;
    for (std::int16_t& value : values) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        value = static_cast<std::int16_t>((state >> 33) % 3);
    }
    return values;
}

// cell 4f + 2p + t of each sampling group, the rows dealt one by one
std::vector<LabelCells> cells_row_by_row(const std::vector<std::int16_t>& feature,
                                         const std::vector<std::int16_t>& truth,
                                         const std::vector<std::int16_t>& prediction, std::uint64_t first_row) {
    std::vector<LabelCells> cells(kSamplingGroups);
    for (std::size_t i = 0; i < feature.size(); ++i) {
        const unsigned p = !prediction.empty() && prediction[i] == 1;
        ++cells[sampling_group(first_row + i)][4u * (feature[i] == 1) + 2u * p + (truth[i] == 1)];
    }
    return cells;
}

TEST_P(SampledGather, CountsDataBiasCellsAsTheRowByRowDefinition) {
    const auto [rows, first_row] = GetParam();
    const auto feature = labels(rows, 1), truth = labels(rows, 2);
    const PreTrainingStatistics statistics = gather_sampled_pre_training(feature, truth, first_row);
    ASSERT_EQ(statistics.sampling_groups.size(), kSamplingGroups);
    const std::vector<LabelCells> expected = cells_row_by_row(feature, truth, {}, first_row);
    FacetLabelCounts a, d;
    for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
        const LabelCells& cells = expected[g];
        const PreTrainingStatistics& sampling_group = statistics.sampling_groups[g];
        EXPECT_EQ(sampling_group.range.rows, rows_of(cells)) << g;
        EXPECT_EQ(sampling_group.facet_a.rows, cells[4] + cells[5]) << g;
        EXPECT_EQ(sampling_group.facet_a.positives, cells[5]) << g;
        EXPECT_EQ(sampling_group.facet_d.rows, cells[0] + cells[1]) << g;
        EXPECT_EQ(sampling_group.facet_d.positives, cells[1]) << g;
        a.rows += cells[4] + cells[5], a.positives += cells[5], d.rows += cells[0] + cells[1], d.positives += cells[1];
    }
    EXPECT_EQ(statistics.range.rows, rows);
    EXPECT_EQ(statistics.facet_a.rows, a.rows);
    EXPECT_EQ(statistics.facet_a.positives, a.positives);
    EXPECT_EQ(statistics.facet_d.rows, d.rows);
    EXPECT_EQ(statistics.facet_d.positives, d.positives);
}

TEST_P(SampledGather, CountsModelBiasCellsAsTheRowByRowDefinition) {
    const auto [rows, first_row] = GetParam();
    const auto feature = labels(rows, 3), truth = labels(rows, 4), prediction = labels(rows, 5);
    const PostTrainingStatistics statistics = gather_sampled_post_training(feature, truth, prediction, first_row);
    ASSERT_EQ(statistics.sampling_groups.size(), kSamplingGroups);
    const std::vector<LabelCells> expected = cells_row_by_row(feature, truth, prediction, first_row);
    for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
        const LabelCells& cells = expected[g];
        const PostTrainingStatistics& sampling_group = statistics.sampling_groups[g];
        EXPECT_EQ(sampling_group.range.rows, rows_of(cells)) << g;
        const ConfusionCounts a{cells[7], cells[6], cells[5], cells[4]}, d{cells[3], cells[2], cells[1], cells[0]};
        EXPECT_EQ(sampling_group.facet_a.true_positives, a.true_positives) << g;
        EXPECT_EQ(sampling_group.facet_a.false_positives, a.false_positives) << g;
        EXPECT_EQ(sampling_group.facet_a.false_negatives, a.false_negatives) << g;
        EXPECT_EQ(sampling_group.facet_a.true_negatives, a.true_negatives) << g;
        EXPECT_EQ(sampling_group.facet_d.true_positives, d.true_positives) << g;
        EXPECT_EQ(sampling_group.facet_d.false_positives, d.false_positives) << g;
        EXPECT_EQ(sampling_group.facet_d.false_negatives, d.false_negatives) << g;
        EXPECT_EQ(sampling_group.facet_d.true_negatives, d.true_negatives) << g;
    }
    // the totals, walks included, are the one-call gather's
    const PostTrainingStatistics whole = gather_post_training(feature, truth, prediction, Totals::both);
    EXPECT_EQ(to_record<ModelBias>(PostTrainingStatistics{statistics.range, statistics.feature_mode,
                                                          statistics.ground_truth_mode, statistics.prediction_mode,
                                                          statistics.facet_a, statistics.facet_d,
                                                          statistics.benefit_walk, statistics.entropy_spread_walk, {}}),
              to_record<ModelBias>(whole));
}

INSTANTIATE_TEST_SUITE_P(Splits, SampledGather, testing::ValuesIn(kSplits), split_name);

}  // namespace
}  // namespace quorvane
