// Data bias: the seven pre-training metrics from feature and ground-truth label vectors, through
// data_bias_analysis (gather over all rows, finalise).
#include "core/analyses/data_bias.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/analyses/one_call.hpp"
#include "metric_expectations.hpp"

namespace quorvane {
namespace {

using testing_support::keys_of;
using testing_support::metric;

// Facet a's ground truth, then facet d's: the feature labels are 1 for facet a's rows, 0 for d's.
struct Facets {
    // One label per row of facet a, 1 for positive. Its size also decides how many 1s analyse
    // writes into the feature vector.
    LabelVector a_truth;
    LabelVector d_truth;
};

// Turns the two facets into the parallel vectors the analysis takes. Truths of {1, 0} and {0, 0,
// 1} become feature 1,1,0,0,0 and truth 1,0,0,0,1.
Expected<MetricMap> analyse(const Facets& facets) {
    LabelVector feature(facets.a_truth.size(), 1);
    // resize keeps the 1s already there and appends 0s up to the total row count.
    feature.resize(facets.a_truth.size() + facets.d_truth.size(), 0);
    LabelVector truth = facets.a_truth;
    // Facet d must follow facet a, as in the feature vector, or labels would be counted for the
    // wrong facet.
    truth.insert(truth.end(), facets.d_truth.begin(), facets.d_truth.end());
    return data_bias_analysis(feature, truth);
}

MetricMap metrics_of(const Facets& facets) {
    const auto metrics = analyse(facets);
    // EXPECT, because a fatal ASSERT returns without a value and cannot be used in a function that
    // returns a map. The empty map below keeps a failed result from being dereferenced.
    EXPECT_TRUE(metrics.has_value()) << metrics.error().message;
    return metrics.has_value() ? *metrics : MetricMap{};
}

// The positive proportions are 2/4 = 0.5 for facet a and 1/4 = 0.25 for facet d; every value but
// ClassImbalance follows from these two.
TEST(PreTrainingBias, WorkedExampleToSixDecimals) {
    const MetricMap metrics = metrics_of({{1, 1, 0, 0}, {1, 0, 0, 0}});
    EXPECT_EQ(metric(metrics, "ClassImbalance"), 0.0f);
    EXPECT_NEAR(metric(metrics, "DifferenceInProportionOfLabels"), 0.25, 5e-7);
    // 0.5 · ln(0.5 / 0.25) + 0.5 · ln(0.5 / 0.75) = 0.346574 - 0.202733, in natural logarithms and
    // with facet a as the reference.
    EXPECT_NEAR(metric(metrics, "KlDivergence"), 0.143841, 5e-7);
    // The mean of each facet's divergence from the midpoint (0.375, 0.625): (0.032269 + 0.035375)
    // / 2.
    EXPECT_NEAR(metric(metrics, "JsDivergence"), 0.033822, 5e-7);
    // Both classes differ by 0.25, so the norm is sqrt(0.0625 + 0.0625).
    EXPECT_NEAR(metric(metrics, "LpNorm"), 0.353553, 5e-7);
    EXPECT_NEAR(metric(metrics, "TotalVarationDistance"), 0.25, 5e-7);
    EXPECT_NEAR(metric(metrics, "KolmorogvSmirnov"), 0.25, 5e-7);
}

TEST(PreTrainingBias, WritesExactlyTheSevenKeysInTableOrder) {
    const std::vector<std::string> expected{"ClassImbalance", "DifferenceInProportionOfLabels",
                                            "KlDivergence",   "JsDivergence",
                                            "LpNorm",         "TotalVarationDistance",
                                            "KolmorogvSmirnov"};
    EXPECT_EQ(keys_of(metrics_of({{1, 0}, {0, 0, 1}})), expected);
}

// Three rows against one give |3 - 1| / 4 = 0.5 either way round.
TEST(PreTrainingBias, ClassImbalanceIsAMagnitudeWhicheverFacetIsLarger) {
    EXPECT_EQ(metric(metrics_of({{1, 0, 1}, {0}}), "ClassImbalance"), 0.5f);
    EXPECT_EQ(metric(metrics_of({{0}, {1, 0, 1}}), "ClassImbalance"), 0.5f);
}

TEST(PreTrainingBias, DifferenceInProportionKeepsItsSignFacetAMinusFacetD) {
    // 1/4 - 2/4. These fractions are exact in binary, so plain equality is enough.
    EXPECT_EQ(metric(metrics_of({{1, 0, 0, 0}, {1, 1, 0, 0}}), "DifferenceInProportionOfLabels"), -0.25f);
}

// Both proportions are 0.5, so each logarithm is ln 1 = 0 and each difference is exactly 0. Only
// the facet sizes differ: |2 - 4| / 6 = 1/3.
TEST(PreTrainingBias, EqualProportionsGiveZeroForAllButClassImbalance) {
    const MetricMap metrics = metrics_of({{1, 0}, {0, 1, 1, 0}});
    for (const auto& [key, value] : metrics) {
        if (key == "ClassImbalance") {
            EXPECT_NEAR(value, 1.0 / 3.0, 5e-7);
        } else {
            EXPECT_EQ(value, 0.0f) << key;
        }
    }
}

// Facets are counted from the feature labels wherever their rows stand.
TEST(PreTrainingBias, InterleavedRowsCountLikeRowsGroupedByFacet) {
    // Rows 0, 2 and 4 belong to facet a with truths 0, 1, 0; rows 1, 3 and 5 to facet d with 1, 0,
    // 0.
    testing_support::expect_same_results(data_bias_analysis({1, 0, 1, 0, 1, 0}, {0, 1, 1, 0, 0, 0}),
                                         analyse({{0, 1, 0}, {1, 0, 0}}));
}

// q = 0 or q = 1 puts 0 · ln 0 into both divergences; nothing is guarded.
class PreTrainingDegenerateFacet : public testing::TestWithParam<Facets> {};

TEST_P(PreTrainingDegenerateFacet, OnlyTheDivergencesLeaveTheFiniteRange) {
    const MetricMap metrics = metrics_of(GetParam());
    for (const auto& [key, value] : metrics) {
        if (key == "KlDivergence" || key == "JsDivergence") {
            // Accepts NaN and infinity alike, since the outcome depends on which facet is
            // degenerate: 0 · ln 0 is NaN, while dividing by a zero proportion of facet d sends
            // KlDivergence to infinity.
            EXPECT_FALSE(std::isfinite(value)) << key;
        } else {
            EXPECT_TRUE(std::isfinite(value)) << key;
        }
    }
}

// The positive proportion is 0 for facet a, then 1 for facet a, then 0 for facet d.
INSTANTIATE_TEST_SUITE_P(Cases, PreTrainingDegenerateFacet,
                         testing::Values(Facets{{0, 0}, {1, 0}}, Facets{{1, 1}, {1, 0}}, Facets{{1, 0, 1}, {0, 0}}));

struct RefusedCase {
    const char* name;
    // Given directly rather than through Facets, because analyse always builds vectors of equal
    // length and could not express a mismatch.
    LabelVector feature;
    LabelVector truth;
    const char* message;
};

class PreTrainingRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PreTrainingRefused, FailsWithTheFirstFailingConditionsText) {
    const auto result = data_bias_analysis(GetParam().feature, GetParam().truth);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, GetParam().message);
}

// A facet without rows is refused, and so is empty input, where the lengths agree but both facets
// are empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreTrainingRefused,
    testing::Values(RefusedCase{"OnlyFacetA", {1, 1, 1}, {1, 1, 1}, "No deviation"},
                    RefusedCase{"OnlyFacetD", {0, 0}, {1, 1}, "No deviation"},
                    RefusedCase{"NoRows", {}, {}, "No deviation"},
                    RefusedCase{"ShorterTruth", {1, 0, 1}, {1, 1}, "Arrays have different lengths"},
                    // lengths are checked before the facets: without row 2 facet d would be empty
                    RefusedCase{"ShorterFeatureWithOneFacet", {1, 1}, {0, 1, 0}, "Arrays have different lengths"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
