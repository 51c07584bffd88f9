/*
 * Checks model bias drift in two stages: a metric map is read into a ModelBiasRuntime, then a
 * latest runtime is compared with a baseline through runtime_check. The check is called on the
 * latest side, takes the baseline as an argument, and returns a report keyed by metric name that
 * is empty when nothing drifted. DisparateImpact and GeneralizedEntropy are compared by signed
 * value and the other ten metrics by magnitude, so the cases pair rises with falls and sign
 * changes.
 */
#include "core/drift/model_bias_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "bias_reports.hpp"

namespace quorvane {
namespace {

using testing_reports::model_bias_keys;
using testing_reports::model_bias_report;

// Relative to the size of the baseline: with 0.1, a baseline of 1.0 tolerates a rise to about 1.1,
// while a baseline of 0 tolerates none.
constexpr float default_threshold = 0.1f;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A function that returns a value cannot use ASSERT, so a failed read is recorded by EXPECT and a
// default runtime is returned. The calling test then runs on and may report further mismatches
// that stem from that first failure.
ModelBiasRuntime runtime_of(const MetricMap& report) {
    auto runtime = ModelBiasRuntime::from_metric_map(report);
    EXPECT_TRUE(runtime.has_value());
    return runtime.has_value() ? *runtime : ModelBiasRuntime{};
}

TEST(ModelBiasRuntimeConstruction, ReadsTheTwelveValuesInMetricOrderIgnoringOtherKeys) {
    MetricMap report;
    report.insert_or_assign("Unrelated", 99.0f);
    // Inserted from last to first, so the values can land in the right slots only by key, not by
    // insertion order.
    for (int i = 11; i >= 0; --i) report.insert_or_assign(model_bias_keys[i], static_cast<float>(i));
    const ModelBiasRuntime runtime = runtime_of(report);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(runtime.values[i], static_cast<float>(i));
}

struct MissingKeyCase {
    // Keys left out of an otherwise full report. Their order here does not matter; the error names
    // whichever is looked up first.
    std::vector<std::string> missing;
    const char* message;
};

class ModelBiasRuntimeMissingKey : public testing::TestWithParam<MissingKeyCase> {};

TEST_P(ModelBiasRuntimeMissingKey, FailsWithTheFirstMissingKeysMessage) {
    MetricMap report;
    for (const char* key : model_bias_keys) {
        const auto& missing = GetParam().missing;
        if (std::find(missing.begin(), missing.end(), key) == missing.end()) {
            report.insert_or_assign(key, 0.5f);
        }
    }
    const auto runtime = ModelBiasRuntime::from_metric_map(report);
    ASSERT_FALSE(runtime.has_value());
    EXPECT_EQ(runtime.error().message, GetParam().message);
}

// Whole messages are compared, so the wording is fixed key by key and does not follow one pattern:
// two have no "is", and DifferenceInAcceptanceRate is reported in the plural. The last case
// removes two keys, listing GeneralizedEntropy first, and still expects RecallDifference, which
// comes earlier in the lookup order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelBiasRuntimeMissingKey,
    testing::Values(
        MissingKeyCase{{"DifferenceInPositivePredictedLabels"}, "DifferenceInPositivePredictedLabels is not present"},
        MissingKeyCase{{"DisparateImpact"}, "DisparateImpact is not present"},
        MissingKeyCase{{"AccuracyDifference"}, "AccuracyDifference is not present"},
        MissingKeyCase{{"RecallDifference"}, "RecallDifference is not present"},
        MissingKeyCase{{"DifferenceInConditionalAcceptance"}, "DifferenceInConditionalAcceptance is not present"},
        MissingKeyCase{{"DifferenceInAcceptanceRate"}, "DifferenceInAcceptanceRates is not present"},
        MissingKeyCase{{"SpecialityDifference"}, "SpecialityDifference not present"},
        MissingKeyCase{{"DifferenceInConditionalRejection"}, "DifferenceInConditionalRejection not present"},
        MissingKeyCase{{"DifferenceInRejectionRate"}, "DifferenceInRejectionRate is not present"},
        MissingKeyCase{{"TreatmentEquity"}, "TreatmentEquity is not present"},
        MissingKeyCase{{"ConditionalDemographicDesparityPredictedLabels"},
                       "ConditionalDemographicDesparityPredictedLabels is not present"},
        MissingKeyCase{{"GeneralizedEntropy"}, "GeneralizedEntropy is not present"},
        MissingKeyCase{{"GeneralizedEntropy", "RecallDifference"}, "RecallDifference is not present"}));

// One metric moved between baseline and latest, all others 0 in both; every metric listed.
struct DriftCase {
    const char* name;
    const char* key;
    float baseline;
    float latest;
    // May be negative: baseline 1.0 with -0.5 puts the limit at 0.5, so a fall to 0.75 still
    // counts as drift and is reported as the absolute difference, 0.25.
    float threshold;
    const char* message;  // nullptr: the check passes
};

class ModelBiasDrift : public testing::TestWithParam<DriftCase> {};

TEST_P(ModelBiasDrift, WritesAnEntryExactlyWhenTheMetricDrifts) {
    const DriftCase& c = GetParam();
    const ModelBiasRuntime baseline = runtime_of(model_bias_report({{c.key, c.baseline}}, 0.0f));
    const ModelBiasRuntime latest = runtime_of(model_bias_report({{c.key, c.latest}}, 0.0f));
    const FailureReport report = latest.runtime_check(baseline, all_model_bias_metrics, c.threshold);
    if (c.message == nullptr) {
        EXPECT_TRUE(report.empty());
        return;
    }
    // Both assertions must hold before the entry is dereferenced; the size check also proves that
    // the eleven unmoved metrics stayed silent.
    ASSERT_EQ(report.size(), 1u);
    ASSERT_NE(report.find(c.key), nullptr) << "no entry " << c.key;
    EXPECT_EQ(*report.find(c.key), c.message);
}

// The limit is B + |B|·t. For B = -2 and t = 0.1 it is -1.8, so -1.5 fails and -1.9 passes; B·(1 +
// t) would give -2.2 and fail a baseline against itself. Magnitude metrics report the difference
// of magnitudes: 0.1 to -0.2 gives 0.1, not 0.3. Subtraction in float makes 0.6 - 0.5 print as
// 0.100000024. A NaN latest value passes because comparisons with NaN are false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelBiasDrift,
    testing::Values(
        DriftCase{"DisparateImpactRiseFails", "DisparateImpact", 1.0f, 1.25f, default_threshold,
                  "Exceed baseline by: 0.25"},
        DriftCase{"DisparateImpactFallPasses", "DisparateImpact", 1.0f, 0.5f, default_threshold, nullptr},
        DriftCase{"SignedComparisonReportsAbsoluteDifference", "DisparateImpact", 1.0f, 0.75f, -0.5f,
                  "Exceed baseline by: 0.25"},
        DriftCase{"MagnitudeGrowthAcrossSignFails", "AccuracyDifference", 0.1f, -0.2f, default_threshold,
                  "Exceed baseline by: 0.1"},
        DriftCase{"EqualMagnitudeOppositeSignPasses", "AccuracyDifference", 0.2f, -0.2f, default_threshold,
                  nullptr},
        DriftCase{"DifferenceIsTakenInFloat", "GeneralizedEntropy", 0.5f, 0.6f, default_threshold,
                  "Exceed baseline by: 0.100000024"},
        DriftCase{"TreatmentEquityMagnitude", "TreatmentEquity", 2.0f, -2.5f, default_threshold,
                  "Exceed baseline by: 0.5"},
        DriftCase{"NaNLatestNeverFails", "TreatmentEquity", 2.0f, nan, default_threshold, nullptr},
        DriftCase{"NaNLatestSignedNeverFails", "GeneralizedEntropy", 0.5f, nan, default_threshold, nullptr},
        // A negative baseline takes its allowance above itself, |B|·t, the side that is worse.
        DriftCase{"NegativeBaselineAgainstItselfPasses", "GeneralizedEntropy", -1.0f, -1.0f,
                  default_threshold, nullptr},
        DriftCase{"NegativeBaselineRisePastAllowanceFails", "DisparateImpact", -2.0f, -1.5f,
                  default_threshold, "Exceed baseline by: 0.5"},
        DriftCase{"NegativeBaselineRiseWithinAllowancePasses", "DisparateImpact", -2.0f, -1.9f,
                  default_threshold, nullptr}),
    [](const testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

// Every key against a zero baseline: a rise fails; a fall fails only for the ten compared by magnitude.
class ModelBiasRow : public testing::TestWithParam<int> {};

TEST_P(ModelBiasRow, ZeroBaselineFailsOnAnyRiseAndOnAFallOnlyByMagnitude) {
    const char* key = model_bias_keys[GetParam()];
    const bool by_magnitude =
        std::string(key) != "DisparateImpact" && std::string(key) != "GeneralizedEntropy";
    const ModelBiasRuntime baseline = runtime_of(model_bias_report({{key, 0.0f}}));
    const ModelBiasRuntime risen = runtime_of(model_bias_report({{key, 0.125f}}));
    const ModelBiasRuntime fallen = runtime_of(model_bias_report({{key, -0.125f}}));

    const FailureReport rise = risen.runtime_check(baseline, all_model_bias_metrics, default_threshold);
    ASSERT_EQ(rise.size(), 1u);
    ASSERT_NE(rise.find(key), nullptr);
    EXPECT_EQ(*rise.find(key), "Exceed baseline by: 0.125");

    const FailureReport fall = fallen.runtime_check(baseline, all_model_bias_metrics, default_threshold);
    if (by_magnitude) {
        ASSERT_EQ(fall.size(), 1u);
        ASSERT_NE(fall.find(key), nullptr);
        EXPECT_EQ(*fall.find(key), "Exceed baseline by: 0.125");
    } else {
        EXPECT_TRUE(fall.empty());
    }
}

// Range excludes its end, giving the indices 0 to 11 into model_bias_keys.
INSTANTIATE_TEST_SUITE_P(Rows, ModelBiasRow, testing::Range(0, 12));

TEST(ModelBiasListedMetrics, OnlyListedMetricsAreReportedAndRepeatsGiveOneEntry) {
    // With no overrides all twelve metrics take the fill value, so each goes from 0.25 to 1.0,
    // well past the limit of 0.275. The number of entries then depends on the metric list alone,
    // and an empty list checks nothing.
    const ModelBiasRuntime baseline = runtime_of(model_bias_report({}, 0.25f));
    const ModelBiasRuntime latest = runtime_of(model_bias_report({}, 1.0f));
    EXPECT_EQ(latest.runtime_check(baseline, all_model_bias_metrics, default_threshold).size(), 12u);
    EXPECT_TRUE(latest.runtime_check(baseline, {}, default_threshold).empty());

    const std::vector<ModelBiasMetrics> listed{ModelBiasMetrics::TreatmentEquity,
                                               ModelBiasMetrics::TreatmentEquity};
    const FailureReport report = latest.runtime_check(baseline, listed, default_threshold);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report.find("TreatmentEquity"), nullptr);
}

}  // namespace
}  // namespace quorvane
