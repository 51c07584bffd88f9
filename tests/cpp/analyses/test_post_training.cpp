// Model bias: the twelve post-training metrics from feature, ground-truth and prediction label
// vectors, through model_bias_analysis (gather over all rows, finalise).
#include "core/analyses/model_bias.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/analyses/one_call.hpp"
#include "metric_expectations.hpp"

namespace quorvane {
namespace {

using testing_support::metric;
using testing_support::same_float;

// Each facet's predictions and ground truth; the rows stand facet a first, then facet d.
struct Facets {
    LabelVector a_prediction, d_prediction;
    LabelVector a_truth, d_truth;
};

struct Rows {
    LabelVector feature, truth, prediction;
};

Rows rows_of(const Facets& facets) {
    Rows rows;
    rows.feature.assign(facets.a_truth.size(), 1);
    rows.feature.resize(facets.a_truth.size() + facets.d_truth.size(), 0);
    rows.truth = facets.a_truth;
    rows.truth.insert(rows.truth.end(), facets.d_truth.begin(), facets.d_truth.end());
    rows.prediction = facets.a_prediction;
    rows.prediction.insert(rows.prediction.end(), facets.d_prediction.begin(), facets.d_prediction.end());
    return rows;
}

Expected<MetricMap> analyse(const Rows& rows) { return model_bias_analysis(rows.feature, rows.truth, rows.prediction); }

MetricMap metrics_of(const Facets& facets) {
    const auto metrics = analyse(rows_of(facets));
    EXPECT_TRUE(metrics.has_value()) << metrics.error().message;
    return metrics.has_value() ? *metrics : MetricMap{};
}

// Facet a: predictions [1,1,0,0,1], truth [1,0,1,0,0]; facet d: [1,0,1,0,0,0], [1,1,0,0,0,1].
Facets worked_example() { return {{1, 1, 0, 0, 1}, {1, 0, 1, 0, 0, 0}, {1, 0, 1, 0, 0}, {1, 1, 0, 0, 0, 1}}; }

struct Expectation {
    const char* key;
    double value;
};

TEST(PostTrainingBias, WorkedExampleToSixDecimals) {
    const MetricMap metrics = metrics_of(worked_example());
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
    ASSERT_EQ(metrics.size(), std::size(expected));
    std::size_t position = 0;
    for (const auto& [key, value] : metrics) {
        EXPECT_EQ(key, expected[position].key);  // inserted in table order
        EXPECT_NEAR(value, expected[position].value, 5e-7) << key;
        ++position;
    }
}

// Each row's prediction and truth stay together, and the facets come from the feature labels
// wherever their rows stand; the entropy walk takes facet a's rows, then facet d's, in row order.
TEST(PostTrainingBias, InterleavedRowsGiveTheResultOfRowsGroupedByFacet) {
    const Rows interleaved{{0, 1, 0, 1, 0}, {1, 1, 0, 0, 1}, {0, 1, 1, 0, 0}};
    // facet a: rows 1, 3 (p 1, 0; t 1, 0); facet d: rows 0, 2, 4 (p 0, 1, 0; t 1, 0, 1)
    testing_support::expect_same_results(analyse(interleaved), analyse(rows_of({{1, 0}, {0, 1, 0}, {1, 0}, {1, 0, 1}})));
}

TEST(PostTrainingBias, DisparateImpactIsPositiveZeroWhenFacetDHasNoPositivePrediction) {
    const float value = metric(metrics_of({{1, 0}, {0, 0}, {1, 0}, {1, 0}}), "DisparateImpact");
    EXPECT_TRUE(same_float(value, 0.0f));
}

TEST(PostTrainingBias, DisparateImpactDividesThroughANaNRatio) {
    // Facet d has no positive prediction and no positive truth: r_d = 0/0 is NaN, not zero.
    EXPECT_TRUE(std::isnan(metric(metrics_of({{1, 0}, {0, 0}, {1, 0}, {0, 0}}), "DisparateImpact")));
}

TEST(PostTrainingBias, NoFalsePositivesLeavesTreatmentEquityNonFinite) {
    EXPECT_FALSE(std::isfinite(metric(metrics_of({{1, 0}, {1, 0, 0}, {1, 1}, {1, 1, 0}}), "TreatmentEquity")));
}

struct EntropyCase {
    const char* name;
    Facets facets;
    double expected;  // NaN means NaN
    double tolerance;
};

class GeneralizedEntropy : public testing::TestWithParam<EntropyCase> {};

TEST_P(GeneralizedEntropy, FollowsTheBenefitOfEachRow) {
    const EntropyCase& c = GetParam();
    const float value = metric(metrics_of(c.facets), "GeneralizedEntropy");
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
        EntropyCase{"ScalesByHalfTheRowCount", {{0, 1}, {0, 1}, {0, 1}, {0, 1}}, 8.0 / 9.0, 1e-6},
        // benefits 1, 0, 2, 1: μ = 1, S = 0 − 1 + 3 + 0, times 4 · 0.5
        EntropyCase{"MissedPositiveEarnsNothing", {{1, 0}, {0, 1}, {1, 1}, {0, 1}}, 4.0, 0.0}),
    [](const testing::TestParamInfo<EntropyCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    Rows rows;
    const char* message;
};

class PostTrainingRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PostTrainingRefused, FailsWithTheFirstFailingConditionsText) {
    const auto result = analyse(GetParam().rows);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostTrainingRefused,
    testing::Values(RefusedCase{"OnlyFacetA", {{1, 1, 1}, {1, 1, 1}, {0, 0, 0}}, "no deviaton"},
                    RefusedCase{"OnlyFacetD", {{0, 0}, {1, 1}, {0, 0}}, "no deviaton"},
                    RefusedCase{"NoRows", {{}, {}, {}}, "no deviaton"},
                    RefusedCase{"ShorterPrediction", {{1, 0, 0}, {1, 1, 0}, {0, 1}}, "Arrays have different lengths"},
                    RefusedCase{"ShorterTruth", {{1, 0, 0}, {1, 1}, {0, 1, 0}}, "Arrays have different lengths"},
                    RefusedCase{"ShorterFeatureWithOneFacet", {{1, 1}, {1, 1, 0}, {0, 1, 0}},
                                "Arrays have different lengths"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---- the entropy index against the plain float walk it must reproduce ------------------------

// Benefits summed row by row in float over facet a's rows, then facet d's, then the spread.
float reference_entropy(const Rows& rows) {
    std::vector<float> benefits;
    for (const std::int16_t facet : {1, 0}) {
        for (std::size_t i = 0; i < rows.feature.size(); ++i) {
            if ((rows.feature[i] == 1) != (facet == 1)) continue;
            const bool p = rows.prediction[i] == 1;
            const bool t = rows.truth[i] == 1;
            benefits.push_back(!p && t ? 0.0f : (p && t ? 1.0f : 2.0f));
        }
    }
    float sum = 0.0f;
    for (const float b : benefits) sum += b;
    const float n = static_cast<float>(benefits.size());
    const float mean = sum / n;
    float spread = 0.0f;
    for (const float b : benefits) {
        const float ratio = b / mean;
        spread += ratio * ratio - 1.0f;
    }
    return (n * 0.5f) * spread;
}

Rows random_rows(std::size_t rows, double p_positive, unsigned seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution coin(p_positive);
    std::bernoulli_distribution in_facet_a(1.0 / 3.0);
    Rows data;
    for (std::size_t i = 0; i < rows; ++i) {
        data.feature.push_back(in_facet_a(random));
        data.prediction.push_back(coin(random));
        data.truth.push_back(coin(random));
    }
    return data;
}

TEST(PostTrainingEntropy, MatchesTheFloatWalkWhenTheBenefitTotalPasses2To24) {
    // 95% negatives (benefit 2): at 9 million rows the benefit total is about 17.1 million, past
    // 2^24, so the float walk's rounding from there on must be kept.
    for (const std::size_t rows : {std::size_t{1000}, std::size_t{9'000'000}}) {
        SCOPED_TRACE(rows);
        const Rows data = random_rows(rows, 0.05, 7);
        EXPECT_TRUE(same_float(metric(*analyse(data), "GeneralizedEntropy"), reference_entropy(data)));
    }
}

}  // namespace
}  // namespace quorvane
