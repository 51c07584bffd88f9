#include "core/columns/segmentation.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Feature labels that leave one facet empty, with ground truth (and predictions) of the same length.
class EmptyFacet : public testing::TestWithParam<LabelVector> {};

TEST_P(EmptyFacet, DataBiasSegmentationFailsWithNoDeviation) {
    const LabelVector& feature = GetParam();
    const auto result = perform_segmentation_data_bias(feature, LabelVector(feature.size(), 1));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "No deviation");
}

TEST_P(EmptyFacet, ModelBiasSegmentationFailsWithNoDeviaton) {
    const LabelVector& feature = GetParam();
    const auto result = perform_segmentation_model_bias(feature, LabelVector(feature.size(), 1),
                                                        LabelVector(feature.size(), 0));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "no deviaton");
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyFacet,
                         testing::Values(LabelVector{1, 1, 1}, LabelVector{0, 0}, LabelVector{}));

TEST(DataBiasSegmentation, RowsPastTheShorterInputAreIgnored) {
    const auto result = perform_segmentation_data_bias({1, 0, 1}, {1, 1});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->facet_a_ground_truth, (LabelVector{1}));
    EXPECT_EQ(result->facet_d_ground_truth, (LabelVector{1}));
}

TEST(DataBiasSegmentation, ShortFeatureWithBothFacetsStillFailsWhenATruncatedFacetIsEmpty) {
    // Row 2 would be facet d, but the feature has only two rows.
    const auto result = perform_segmentation_data_bias({1, 1}, {0, 1, 0});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "No deviation");
}

TEST(DataBiasSegmentation, KeepsRowOrderInsideEachFacet) {
    const auto result = perform_segmentation_data_bias({1, 0, 1, 0, 1, 0}, {0, 1, 1, 0, 0, 0});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->facet_a_ground_truth, (LabelVector{0, 1, 0}));
    EXPECT_EQ(result->facet_d_ground_truth, (LabelVector{1, 0, 0}));
}

TEST(ModelBiasSegmentation, RowsPastTheShortestInputAreIgnored) {
    const auto result = perform_segmentation_model_bias({1, 0, 0}, {1, 1, 0}, {0, 1});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->facet_a_prediction, (LabelVector{1}));
    EXPECT_EQ(result->facet_a_ground_truth, (LabelVector{0}));
    EXPECT_EQ(result->facet_d_prediction, (LabelVector{1}));
    EXPECT_EQ(result->facet_d_ground_truth, (LabelVector{1}));
}

TEST(ModelBiasSegmentation, KeepsEachRowsPredictionAndTruthTogetherInRowOrder) {
    const auto result =
        perform_segmentation_model_bias({0, 1, 0, 1, 0}, {1, 1, 0, 0, 1}, {0, 1, 1, 0, 0});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->facet_a_prediction, (LabelVector{1, 0}));
    EXPECT_EQ(result->facet_a_ground_truth, (LabelVector{1, 0}));
    EXPECT_EQ(result->facet_d_prediction, (LabelVector{1, 0, 1}));
    EXPECT_EQ(result->facet_d_ground_truth, (LabelVector{0, 1, 0}));
}

}  // namespace
}  // namespace quorvane
