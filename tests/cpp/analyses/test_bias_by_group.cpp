// Every feature group at once: each feature group's statistics from one pass over the codes finalise
// to the one-call analysis of that feature group's indicator column, bit for bit, entropy walks
// included.
#include "core/analyses/bias_by_group.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/analyses/family.hpp"
#include "core/analyses/one_call.hpp"
#include "metric_expectations.hpp"

namespace quorvane {
namespace {

using testing_support::same_float;

struct GroupedRows {
    std::vector<std::uint32_t> codes;
    LabelVector truth, prediction;
};

GroupedRows random_rows(std::size_t rows, std::uint32_t group_count, std::uint32_t seed) {
    std::mt19937 random(seed);
    GroupedRows grouped;
    for (std::size_t i = 0; i < rows; ++i) {
        // Uneven groups: code 0 takes about half the rows.
        const std::uint32_t code = random() % 2 == 0 ? 0 : static_cast<std::uint32_t>(random() % group_count);
        grouped.codes.push_back(code);
        grouped.truth.push_back(static_cast<std::int16_t>(random() % 2));
        grouped.prediction.push_back(static_cast<std::int16_t>(random() % 3 == 0));
    }
    return grouped;
}

LabelVector indicator(const GroupedRows& grouped, std::uint32_t feature_group) {
    LabelVector labels;
    for (const std::uint32_t code : grouped.codes) labels.push_back(code == feature_group ? 1 : 0);
    return labels;
}

void expect_same(const Expected<MetricMap>& got, const Expected<MetricMap>& want, std::uint32_t feature_group) {
    ASSERT_EQ(got.has_value(), want.has_value()) << "group " << feature_group;
    if (!want) {
        EXPECT_EQ(got.error().message, want.error().message);
        return;
    }
    ASSERT_EQ(got->size(), want->size());
    for (const auto& [key, value] : *want) {
        const std::optional<float> found = got->find(key);
        ASSERT_TRUE(found.has_value()) << key;
        EXPECT_TRUE(same_float(*found, value))
            << "group " << feature_group << " " << key << ": " << *found << " != " << value;
    }
}

struct Shape {
    std::size_t rows;
    std::uint32_t group_count;  // the last code holds no rows when codes skip it
};

class BiasByGroup : public testing::TestWithParam<Shape> {};

TEST_P(BiasByGroup, EachGroupFinalisesToTheOneCallAnalysisOfItsIndicator) {
    const Shape shape = GetParam();
    const GroupedRows grouped = random_rows(shape.rows, shape.group_count - 1, 7 + shape.group_count);
    const auto pre = gather_pre_training_by_group(grouped.codes, shape.group_count, grouped.truth, std::nullopt);
    const auto post = gather_post_training_by_group(grouped.codes, shape.group_count, grouped.truth,
                                                    grouped.prediction, std::nullopt);
    ASSERT_EQ(pre.size(), shape.group_count);
    ASSERT_EQ(post.size(), shape.group_count);
    for (std::uint32_t feature_group = 0; feature_group < shape.group_count; ++feature_group) {
        const LabelVector feature = indicator(grouped, feature_group);
        expect_same(DataBias::finalise(pre[feature_group]), data_bias_analysis(feature, grouped.truth), feature_group);
        expect_same(ModelBias::finalise(post[feature_group]),
                    model_bias_analysis(feature, grouped.truth, grouped.prediction), feature_group);
    }
}

// Shapes around the walks' lane and block widths (16 feature groups a lane, 128 lanes a sweep), one
// feature group (every facet d empty) and no rows.
INSTANTIATE_TEST_SUITE_P(Shapes, BiasByGroup,
                         testing::Values(Shape{0, 3}, Shape{1, 2}, Shape{200, 2}, Shape{997, 17}, Shape{3000, 40},
                                         Shape{2200, 2100}));

TEST(BiasByGroupSampled, FeatureGroupRecordsMergeAcrossChunksLikeOneGather) {
    const GroupedRows grouped = random_rows(1000, 5, 3);
    const auto whole = gather_post_training_by_group(grouped.codes, 6, grouped.truth, grouped.prediction, 0);
    const std::size_t cut = 337;
    const auto span_of = [](const auto& vector, std::size_t begin, std::size_t end) {
        return std::span(vector.data() + begin, end - begin);
    };
    const auto first = gather_post_training_by_group(span_of(grouped.codes, 0, cut), 6,
                                                     span_of(grouped.truth, 0, cut),
                                                     span_of(grouped.prediction, 0, cut), 0);
    const auto later = gather_post_training_by_group(span_of(grouped.codes, cut, 1000), 6,
                                                     span_of(grouped.truth, cut, 1000),
                                                     span_of(grouped.prediction, cut, 1000), cut);
    for (std::uint32_t feature_group = 0; feature_group < 6; ++feature_group) {
        const auto merged = merge(first[feature_group], later[feature_group]);
        ASSERT_TRUE(merged.has_value());
        auto expected = whole[feature_group];
        expected.range.walk_covers_rows = false;  // merged: GeneralizedEntropy from the exact sums
        expect_same(ModelBias::finalise(*merged), ModelBias::finalise(expected), feature_group);
        ASSERT_EQ(merged->sampling_groups.size(), expected.sampling_groups.size());
        for (std::size_t slot = 0; slot < expected.sampling_groups.size(); ++slot) {
            EXPECT_EQ(to_record<ModelBias>(merged->sampling_groups[slot]),
                      to_record<ModelBias>(expected.sampling_groups[slot]));
        }
    }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Past 2^24 benefits the benefit walk itself rounds, and each feature group walks it over its own
// rows, then the rest: the mean, and so the entropy index, differ between feature groups.
TEST(BiasByGroupLarge, BenefitWalksPastTwoToTheTwentyFourPerGroup) {
    const std::size_t rows = std::size_t{9} << 20;  // benefit 2 on most rows: the total passes 2^24
    GroupedRows grouped;
    grouped.codes.resize(rows);
    grouped.truth.assign(rows, 0);
    grouped.prediction.assign(rows, 0);
    std::mt19937 random(5);
    for (std::size_t i = 0; i < rows; ++i) {
        grouped.codes[i] = random() % 5 == 0 ? 1 : 0;
        if (random() % 50 == 0) grouped.truth[i] = 1;
    }
    const auto post = gather_post_training_by_group(grouped.codes, 3, grouped.truth, grouped.prediction, std::nullopt);
    ASSERT_GT(benefit_total(post[0].facet_a) + benefit_total(post[0].facet_d), kWalkedRows);
    for (std::uint32_t feature_group = 0; feature_group < 3; ++feature_group) {
        expect_same(ModelBias::finalise(post[feature_group]),
                    model_bias_analysis(indicator(grouped, feature_group), grouped.truth, grouped.prediction),
                    feature_group);
    }
}

}  // namespace
}  // namespace quorvane
