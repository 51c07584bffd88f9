/*
 * Checks the bias metrics computed from two facets' predicted and true labels, and the translation
 * of metric names into selectors. Label vectors go through post_training_bias into a MetricMap,
 * which is read either whole in insertion order or one key at a time through metric(). The same
 * order of twelve names runs through both halves: it is the order of the map and the numbering 0
 * to 11 of the selectors. Small facets keep the counts easy to work out by hand, so zero
 * denominators can be set up on purpose.
 */
#include "core/metrics/post_training.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// GoogleTest's ASSERT macros need a void function, so a missing key is recorded with EXPECT and
// NaN is returned in its place. The test is then already marked failed, even where the caller
// expects NaN.
float metric(const MetricMap& metrics, const std::string& key) {
    const auto value = metrics.find(key);
    EXPECT_TRUE(value.has_value()) << key;
    return value.value_or(NAN);
}

// Facet a: predictions [1,1,0,0,1], truth [1,0,1,0,0]; facet d: [1,0,1,0,0,0], [1,1,0,0,0,1].
PostTrainingData worked_example() {
    // The braces take both prediction vectors first (a, then d) and then both truth vectors, not
    // facet by facet. Swapping the middle two would pair predictions of a with predictions of d.
    return {{1, 1, 0, 0, 1}, {1, 0, 1, 0, 0, 0}, {1, 0, 1, 0, 0}, {1, 1, 0, 0, 0, 1}};
}

struct Expectation {
    const char* key;
    double value;
};

TEST(PostTrainingBias, WorkedExampleToSixDecimals) {
    const MetricMap metrics = post_training_bias(worked_example());
    const Expectation expected[] = {
        {"DifferenceInPositivePredictedLabels", 0.833333},
        {"DisparateImpact", 2.25},
        {"AccuracyDifference", -0.1},
        {"RecallDifference", 0.166667},
        {"DifferenceInConditionalAcceptance", -0.833333},
        {"DifferenceInAcceptanceRate", -0.166667},
        {"SpecialityDifference", 0.333333},
        {"DifferenceInConditionalRejection", -0.75},
        {"DifferenceInRejectionRate", 0.0},
        {"TreatmentEquity", 1.5},
        {"ConditionalDemographicDesparityPredictedLabels", 0.266667},
        {"GeneralizedEntropy", 27.780621},
    };
    // Must stop the test on a mismatch, because the loop indexes expected by position and a longer
    // map would run past the array.
    ASSERT_EQ(metrics.size(), std::size(expected));
    std::size_t position = 0;
    for (const auto& [key, value] : metrics) {
        EXPECT_EQ(key, expected[position].key);  // inserted in table order
        // Near 27.78 neighbouring floats lie about 1.9e-6 apart, so this tolerance admits at most
        // one float for GeneralizedEntropy.
        EXPECT_NEAR(value, expected[position].value, 5e-7) << key;
        ++position;
    }
}

TEST(PostTrainingBias, DisparateImpactIsPositiveZeroWhenFacetDHasNoPositivePrediction) {
    const MetricMap metrics = post_training_bias({{1, 0}, {0, 0}, {1, 0}, {1, 0}});
    const float value = metric(metrics, "DisparateImpact");
    std::uint32_t bits = 0;
    // Compares the bit pattern because -0.0f == 0.0f is true; all bits clear means +0.
    std::memcpy(&bits, &value, sizeof bits);
    EXPECT_EQ(bits, 0u);
}

TEST(PostTrainingBias, DisparateImpactDividesThroughANaNRatio) {
    // Facet d has no positive prediction and no positive truth: r_d = 0/0 is NaN, not zero.
    const MetricMap metrics = post_training_bias({{1, 0}, {0, 0}, {1, 0}, {0, 0}});
    EXPECT_TRUE(std::isnan(metric(metrics, "DisparateImpact")));
}

// Both facets have one false negative and no false positive, so a ratio over false positives
// divides 1 by 0.
TEST(PostTrainingBias, NoFalsePositivesLeavesTreatmentEquityNonFinite) {
    const MetricMap metrics = post_training_bias({{1, 0}, {1, 0, 0}, {1, 1}, {1, 1, 0}});
    EXPECT_FALSE(std::isfinite(metric(metrics, "TreatmentEquity")));
}

struct EntropyCase {
    const char* name;
    PostTrainingData data;
    double expected;  // NaN means NaN
    double tolerance;
};

class GeneralizedEntropy : public testing::TestWithParam<EntropyCase> {};

TEST_P(GeneralizedEntropy, FollowsTheBenefitOfEachRow) {
    const EntropyCase& c = GetParam();
    const float value = metric(post_training_bias(c.data), "GeneralizedEntropy");
    // NaN compares unequal to everything, itself included, so EXPECT_NEAR could not accept it.
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(value));
    } else {
        EXPECT_NEAR(value, c.expected, c.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GeneralizedEntropy,
    testing::Values(
        // every benefit 0: μ = 0 and 0/0 is NaN
        EntropyCase{"AllMissed", {{0, 0}, {0}, {1, 1}, {1}}, NAN, 0.0},
        // every benefit 1: μ = 1, S = 0
        EntropyCase{"AllTruePositives", {{1, 1}, {1}, {1, 1}, {1}}, 0.0, 0.0},
        // benefits 1, 2: μ = 1.5, S = (4/9 − 1) + (16/9 − 1) = 2/9, times n·0.5 = 1
        EntropyCase{"CorrectNegativeEarnsTwo", {{1}, {0}, {1}, {0}}, 2.0 / 9.0, 1e-6},
        // benefits 2, 2, 1, 1: μ = 1.5, S = 4/9, times n·0.5 = 2 (not divided by 2n)
        EntropyCase{"ScalesByHalfTheRowCount", {{0, 1}, {0, 1}, {0, 1}, {0, 1}}, 8.0 / 9.0, 1e-6}),
    [](const testing::TestParamInfo<EntropyCase>& info) { return std::string(info.param.name); });

// All four predictions are right, yet the true negatives earn 2 and the true positives 1, so the
// spread around 1.5 is not zero.
TEST(GeneralizedEntropyIndex, CorrectPredictionsWithNegativesArePositive) {
    EXPECT_GT(metric(post_training_bias({{1, 0}, {0, 1}, {1, 0}, {0, 1}}), "GeneralizedEntropy"), 0.0f);
}

struct NameCase {
    std::vector<std::string> names;
    std::vector<int> positions;
    bool valid;
};

class MapStringToMetrics : public testing::TestWithParam<NameCase> {};

TEST_P(MapStringToMetrics, MapsKeysInOrderOrFailsWithInvalidMetricPassed) {
    const NameCase& c = GetParam();
    const auto result = map_string_to_metrics(c.names);
    ASSERT_EQ(result.has_value(), c.valid);
    // An invalid case ends here, before the result is dereferenced; its positions are not read.
    if (!c.valid) {
        EXPECT_EQ(result.error().message, "Invalid metric passed");
        return;
    }
    std::vector<int> positions;
    for (const ModelBiasMetrics m : *result) positions.push_back(static_cast<int>(m));
    EXPECT_EQ(positions, c.positions);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapStringToMetrics,
    testing::Values(
        NameCase{{"TreatmentEquity", "DisparateImpact"}, {9, 1}, true},
        NameCase{{"DifferenceInPositivePredictedLabels", "DisparateImpact", "AccuracyDifference",
                  "RecallDifference", "DifferenceInConditionalAcceptance", "DifferenceInAcceptanceRate",
                  "SpecialityDifference", "DifferenceInConditionalRejection", "DifferenceInRejectionRate",
                  "TreatmentEquity", "ConditionalDemographicDesparityPredictedLabels", "GeneralizedEntropy"},
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                 true},
        NameCase{{"GeneralizedEntropy", "GeneralizedEntropy"}, {11, 11}, true},
        NameCase{{}, {}, true},
        NameCase{{"disparateimpact"}, {}, false},
        NameCase{{"DifferenceInAcceptanceRates"}, {}, false},
        NameCase{{"DisparateImpact", "TreatmentEquality"}, {}, false}));

}  // namespace
}  // namespace quorvane
