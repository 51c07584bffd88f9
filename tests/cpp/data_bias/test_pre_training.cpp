/*
 * Checks the bias metrics computed from the 0/1 labels of two facets, and the lookup that turns
 * metric names into enum values. The metric tests pass facet a and then facet d to
 * pre_training_bias and read the resulting map by key, against values worked out by hand.
 * Degenerate, empty and very large facets pin down where results stop being finite and where float
 * counting loses rows. The lookup tests compare enum positions or the error message.
 */
#include "core/metrics/pre_training.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// A missing key fails the test but does not stop it; the NAN returned in its place also fails any
// equality or nearness check that follows.
float metric(const MetricMap& metrics, const std::string& key) {
    const auto value = metrics.find(key);
    EXPECT_TRUE(value.has_value()) << key;
    return value.value_or(NAN);
}

TEST(PreTrainingBias, WorkedExampleToSixDecimals) {
    // The proportions of ones are 0.5 and 0.25. KlDivergence is 0.5 ln(0.5/0.25) + 0.5
    // ln(0.5/0.75) = 0.143841, and LpNorm is the root of 0.25² + 0.25², 0.353553.
    const MetricMap metrics = pre_training_bias({{1, 1, 0, 0}, {1, 0, 0, 0}});
    EXPECT_EQ(metric(metrics, "ClassImbalance"), 0.0f);
    EXPECT_NEAR(metric(metrics, "DifferenceInProportionOfLabels"), 0.25, 5e-7);
    EXPECT_NEAR(metric(metrics, "KlDivergence"), 0.143841, 5e-7);
    EXPECT_NEAR(metric(metrics, "JsDivergence"), 0.033822, 5e-7);
    EXPECT_NEAR(metric(metrics, "LpNorm"), 0.353553, 5e-7);
    EXPECT_NEAR(metric(metrics, "TotalVarationDistance"), 0.25, 5e-7);
    EXPECT_NEAR(metric(metrics, "KolmorogvSmirnov"), 0.25, 5e-7);
}

TEST(PreTrainingBias, WritesExactlyTheSevenKeysInTableOrder) {
    const MetricMap metrics = pre_training_bias({{1, 0}, {0, 0, 1}});
    std::vector<std::string> keys;
    for (const auto& [key, value] : metrics) keys.push_back(key);
    // Order counts here, since the keys are collected by walking the map. The strings must match
    // the written keys letter for letter.
    const std::vector<std::string> expected{"ClassImbalance", "DifferenceInProportionOfLabels",
                                            "KlDivergence",   "JsDivergence",
                                            "LpNorm",         "TotalVarationDistance",
                                            "KolmorogvSmirnov"};
    EXPECT_EQ(keys, expected);
}

TEST(PreTrainingBias, ClassImbalanceIsAMagnitudeWhicheverFacetIsLarger) {
    // With 3 and 1 rows the value is |3 - 1| / 4 = 0.5, and swapping the facets must not change
    // its sign.
    EXPECT_EQ(metric(pre_training_bias({{1, 0, 1}, {0}}), "ClassImbalance"), 0.5f);
    EXPECT_EQ(metric(pre_training_bias({{0}, {1, 0, 1}}), "ClassImbalance"), 0.5f);
}

TEST(PreTrainingBias, DifferenceInProportionKeepsItsSignFacetAMinusFacetD) {
    // The proportions are 0.25 and 0.5, so a minus d is -0.25.
    EXPECT_EQ(metric(pre_training_bias({{1, 0, 0, 0}, {1, 1, 0, 0}}), "DifferenceInProportionOfLabels"),
              -0.25f);
}

TEST(PreTrainingBias, EqualProportionsGiveZeroForAllButClassImbalance) {
    // Both proportions are exactly 0.5, so the other metrics can be compared with zero exactly.
    // The sizes 2 and 4 give an imbalance of 2/6, which float can only approximate.
    const MetricMap metrics = pre_training_bias({{1, 0}, {0, 1, 1, 0}});
    for (const auto& [key, value] : metrics) {
        if (key == "ClassImbalance") {
            EXPECT_NEAR(value, 1.0 / 3.0, 5e-7);
        } else {
            EXPECT_EQ(value, 0.0f) << key;
        }
    }
}

// q = 0 or q = 1 puts 0 · ln 0 into both divergences; nothing is guarded.
class PreTrainingDegenerateFacet : public testing::TestWithParam<PreTraining> {};

TEST_P(PreTrainingDegenerateFacet, OnlyTheDivergencesLeaveTheFiniteRange) {
    const MetricMap metrics = pre_training_bias(GetParam());
    for (const auto& [key, value] : metrics) {
        // The check accepts NaN and infinity alike, because the cases differ: 0 · ln 0 gives NaN,
        // while dividing by a zero proportion in facet d gives infinity.
        if (key == "KlDivergence" || key == "JsDivergence") {
            EXPECT_FALSE(std::isfinite(value)) << key;
        } else {
            EXPECT_TRUE(std::isfinite(value)) << key;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PreTrainingDegenerateFacet,
                         testing::Values(PreTraining{{0, 0}, {1, 0}}, PreTraining{{1, 1}, {1, 0}},
                                         PreTraining{{1, 0, 1}, {0, 0}}));

TEST(PreTrainingBias, EmptyFacetGivesNaNProportions) {
    const MetricMap metrics = pre_training_bias({{}, {1, 0}});
    // Sizes 0 and 2 give |0 - 2| / 2 = 1, so the imbalance stays finite while the proportion of
    // the empty facet is 0/0.
    EXPECT_EQ(metric(metrics, "ClassImbalance"), 1.0f);
    EXPECT_TRUE(std::isnan(metric(metrics, "DifferenceInProportionOfLabels")));
}

// Past 2^24 rows the float count of ones stalls while the converted label sum does not: the
// proportions use the sum, KolmorogvSmirnov the counts, and it takes the smaller of its two gaps.
TEST(PreTrainingBias, ProportionsUseTheLabelSumAndKolmogorovTheFloatCounts) {
    // This is 16777219, which float cannot hold: it lies between 16777218 and 16777220 and rounds
    // to the latter. Adding 1 at a time in float stops at 16777216.
    const std::size_t ones = (std::size_t{1} << 24) + 3;
    const MetricMap metrics = pre_training_bias({LabelVector(ones, 1), {1, 0}});
    EXPECT_EQ(metric(metrics, "TotalVarationDistance"), 0.5f);  // q_a = 16777220 / 16777220
    const float kolmogorov = metric(metrics, "KolmorogvSmirnov");
    EXPECT_EQ(kolmogorov, std::abs(16777216.0f / 16777220.0f - 0.5f));  // ones gap, not zeros gap 0.5
    EXPECT_LT(kolmogorov, 0.5f);
}

struct NameCase {
    std::vector<std::string> names;
    // Enum values as integers, in the order of the names.
    std::vector<int> positions;  // empty together with `valid` false means the error
    bool valid;
};

class MapStringToMetric : public testing::TestWithParam<NameCase> {};

TEST_P(MapStringToMetric, MapsNamesInOrderOrFailsWithInvalidMetricName) {
    const NameCase& c = GetParam();
    const auto result = map_string_to_metric(c.names);
    // This must be an ASSERT, because the code below reads either the error or the value and needs
    // the right one to be present.
    ASSERT_EQ(result.has_value(), c.valid);
    if (!c.valid) {
        EXPECT_EQ(result.error().message, "Invalid metric name");
        return;
    }
    std::vector<int> positions;
    for (const DataBiasMetrics m : *result) positions.push_back(static_cast<int>(m));
    EXPECT_EQ(positions, c.positions);
}

// Repeated names are kept, an empty list is valid, and a single unknown name fails the whole list.
// Matching is exact, so a change of case or a trailing space is enough to fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapStringToMetric,
    testing::Values(
        NameCase{{"LpNorm", "ClassImbalance", "LpNorm"}, {4, 0, 4}, true},
        NameCase{{"ClassImbalance", "DifferenceInProportionOfLabels", "KlDivergence", "JsDivergence",
                  "LpNorm", "TotalVariationDistance", "KolmorogvSmirnov"},
                 {0, 1, 2, 3, 4, 5, 6},
                 true},
        NameCase{{}, {}, true},
        NameCase{{"TotalVarationDistance"}, {}, false},  // the report key is not a name
        NameCase{{"lpnorm"}, {}, false},
        NameCase{{"LpNorm "}, {}, false},
        NameCase{{"LpNorm", "KolmogorovSmirnov"}, {}, false}));

}  // namespace
}  // namespace quorvane
