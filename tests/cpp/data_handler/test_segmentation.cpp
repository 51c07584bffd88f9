#include "data_handler/segmentation.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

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

// Labels of a feature, a ground truth and predictions whose lengths differ: refused before the
// facets are looked at, even when a facet would also be empty.
struct UnequalLengths {
    const char* name;
    LabelVector feature;
    LabelVector ground_truth;
    LabelVector predictions;
};

void PrintTo(const UnequalLengths& c, std::ostream* os) { *os << c.name; }

class UnequalLengthsTest : public testing::TestWithParam<UnequalLengths> {};

// The pre-training split has no predictions: it refuses only a feature and truth that differ.
TEST_P(UnequalLengthsTest, DataBiasSegmentationRefusesFeatureAndTruthThatDiffer) {
    const auto& c = GetParam();
    const auto result = perform_segmentation_data_bias(c.feature, c.ground_truth);
    if (c.feature.size() == c.ground_truth.size()) {
        EXPECT_TRUE(result.has_value());
        return;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Arrays have different lengths");
}

TEST_P(UnequalLengthsTest, ModelBiasSegmentationRefusesThem) {
    const auto& c = GetParam();
    const auto result = perform_segmentation_model_bias(c.feature, c.predictions, c.ground_truth);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Arrays have different lengths");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnequalLengthsTest,
    testing::Values(UnequalLengths{"short_truth", {1, 0, 1}, {1, 1}, {1, 0, 1}},
                    UnequalLengths{"short_feature", {1, 0}, {0, 1, 0}, {1, 0, 1}},
                    UnequalLengths{"short_predictions", {1, 0, 0}, {0, 1, 1}, {1, 1}},
                    UnequalLengths{"long_predictions", {1, 0}, {0, 1}, {1, 1, 0}},
                    // A one-facet feature would give the empty-facet error; the lengths come first.
                    UnequalLengths{"one_facet_feature", {1, 1}, {0, 1, 0}, {0, 1, 0}},
                    UnequalLengths{"empty_feature", {}, {1}, {1}},
                    UnequalLengths{"empty_truth", {1, 0}, {}, {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataBiasSegmentation, KeepsRowOrderInsideEachFacet) {
    const auto result = perform_segmentation_data_bias({1, 0, 1, 0, 1, 0}, {0, 1, 1, 0, 0, 0});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->facet_a_ground_truth, (LabelVector{0, 1, 0}));
    EXPECT_EQ(result->facet_d_ground_truth, (LabelVector{1, 0, 0}));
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
