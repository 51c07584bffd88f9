/*
 * Tests how data bias metrics are read from a report and how a latest set is compared with a
 * baseline. Reports from the shared helpers become runtimes through runtime_of, and runtime_check
 * returns a failure report that is examined by key and exact message. A metric fails when its
 * latest value is greater than baseline + |baseline|·threshold; two metrics are compared by
 * magnitude, the others with their sign. A metric may be spelled differently as report key,
 * failure key and in the missing-key message, and the tests pin down each spelling.
 */
#include "core/drift/data_bias_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bias_reports.hpp"

namespace quorvane {
namespace {

using testing_reports::data_bias_keys;
using testing_reports::data_bias_report;
using testing_reports::without;

constexpr float default_threshold = 0.1f;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// ASSERT cannot be used in a function that returns a value, so a failed read is recorded with
// EXPECT and a default runtime is returned. The calling test then goes on without touching a
// missing value.
DataBiasRuntime runtime_of(const MetricMap& report) {
    auto runtime = DataBiasRuntime::from_metric_map(report);
    EXPECT_TRUE(runtime.has_value());
    return runtime.has_value() ? *runtime : DataBiasRuntime{};
}

TEST(DataBiasRuntimeConstruction, ReadsTheSevenValuesInMetricOrderIgnoringOtherKeys) {
    MetricMap report;
    report.insert_or_assign("Unrelated", 9.0f);
    // The keys go in backwards, each with its own index as value, so the values can come out as 0
    // to 6 only if they are placed by key and not by order of insertion. The unrelated 9 would
    // stand out in any slot.
    for (int i = 6; i >= 0; --i) report.insert_or_assign(data_bias_keys[i], static_cast<float>(i));
    const DataBiasRuntime runtime = runtime_of(report);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(runtime.values[i], static_cast<float>(i));
}

struct MissingKeyCase {
    std::vector<std::string> missing;
    const char* message;
};

class DataBiasRuntimeMissingKey : public testing::TestWithParam<MissingKeyCase> {};

TEST_P(DataBiasRuntimeMissingKey, FailsWithTheFirstMissingKeysMessage) {
    MetricMap report;
    for (const char* key : data_bias_keys) {
        const auto& missing = GetParam().missing;
        // The list holds std::string, so the key is compared by its characters and not by its
        // address.
        if (std::find(missing.begin(), missing.end(), key) == missing.end()) {
            report.insert_or_assign(key, 0.5f);
        }
    }
    const auto runtime = DataBiasRuntime::from_metric_map(report);
    ASSERT_FALSE(runtime.has_value());
    EXPECT_EQ(runtime.error().message, GetParam().message);
}

// The expected texts are exact and do not always repeat the key: TotalVarationDistance is reported
// as TotalVariationDifference. In the last case two keys are missing, and JsDivergence is named
// because it comes before KolmorogvSmirnov in metric order, although the case lists it second.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataBiasRuntimeMissingKey,
    testing::Values(
        MissingKeyCase{{"ClassImbalance"}, "ClassImbalance not present"},
        MissingKeyCase{{"DifferenceInProportionOfLabels"}, "DifferenceInProportionOfLabels not present"},
        MissingKeyCase{{"KlDivergence"}, "KlDivergence not present"},
        MissingKeyCase{{"JsDivergence"}, "JsDivergence not present"},
        MissingKeyCase{{"LpNorm"}, "LpNorm not present"},
        MissingKeyCase{{"TotalVarationDistance"}, "TotalVariationDifference not present"},
        MissingKeyCase{{"KolmorogvSmirnov"}, "KolmogorvSmirnov is not present"},
        MissingKeyCase{{"KolmorogvSmirnov", "JsDivergence"}, "JsDivergence not present"}));

// TotalVariationDistance is the name in the metric list and the key in a failure report, but a
// report to be read must use TotalVarationDistance. Adding the first name does not make up for the
// second.
TEST(DataBiasRuntimeConstruction, TheListNameOfTotalVariationIsNotItsReportKey) {
    MetricMap report = without(data_bias_report(), {"TotalVarationDistance"});
    report.insert_or_assign("TotalVariationDistance", 0.5f);
    const auto runtime = DataBiasRuntime::from_metric_map(report);
    ASSERT_FALSE(runtime.has_value());
    EXPECT_EQ(runtime.error().message, "TotalVariationDifference not present");
}

// One metric moved between baseline and latest, all others 0 in both (0 never drifts from 0,
// whatever the threshold); every metric listed.
struct DriftCase {
    const char* name;
    const char* report_key;
    float baseline;
    float latest;
    float threshold;
    const char* failure_key;  // nullptr: the check passes
    const char* message;
};

class DataBiasDrift : public testing::TestWithParam<DriftCase> {};

// Both runtimes are alike except for the one metric, so a single entry in the result can come only
// from it.
TEST_P(DataBiasDrift, WritesAnEntryExactlyWhenTheMetricDrifts) {
    const DriftCase& c = GetParam();
    const DataBiasRuntime baseline = runtime_of(data_bias_report({{c.report_key, c.baseline}}, 0.0f));
    const DataBiasRuntime latest = runtime_of(data_bias_report({{c.report_key, c.latest}}, 0.0f));
    const FailureReport report = latest.runtime_check(baseline, all_data_bias_metrics, c.threshold);
    if (c.failure_key == nullptr) {
        EXPECT_TRUE(report.empty());
        return;
    }
    ASSERT_EQ(report.size(), 1u);
    // find returns a pointer that is null when the key is absent, so it must be checked before the
    // message is read.
    const std::string* message = report.find(c.failure_key);
    ASSERT_NE(message, nullptr) << "no entry " << c.failure_key;
    EXPECT_EQ(*message, c.message);
}

// The number in a message is latest minus baseline, not the part above the allowance: 0.4 against
// 0.25 has a limit of 0.275 but reports 0.15. The comparison is strict, so 1.1 against 1.0 passes
// at 0.1. A threshold of -0.5 lowers the limit for 1.0 to 0.5, so 0.8 fails and reports a negative
// number. For a baseline of -1 the limit is -0.9: -0.95 passes and -0.85 fails. Comparisons with
// NaN are false, so NaN on either side passes. Digits such as 0.14999998 come from float
// subtraction.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataBiasDrift,
    testing::Values(
        DriftCase{"MagnitudeGrowthAcrossSignFails", "ClassImbalance", 0.25f, -0.5f, default_threshold,
                  "ClassImbalance", "Exceeded baseline by: 0.25"},
        DriftCase{"EqualMagnitudeOppositeSignPasses", "ClassImbalance", 0.5f, -0.5f, default_threshold,
                  nullptr, nullptr},
        DriftCase{"DifferenceInProportionWritesItsFailureKey", "DifferenceInProportionOfLabels", -0.25f,
                  0.5f, default_threshold, "DfferenceInProportionOfLabels", "Exceed baseline by: 0.25"},
        DriftCase{"KlDivergenceRise", "KlDivergence", 0.25f, 0.4f, default_threshold, "KlDivergence",
                  "Execeed baseline by: 0.15"},
        DriftCase{"JsDivergenceWritesItsFailureKey", "JsDivergence", 0.25f, 0.4f, default_threshold,
                  "JsDivergance", "Execeed baseline by: 0.15"},
        DriftCase{"EqualToAllowanceIsNoFailure", "LpNorm", 1.0f, 1.1f, default_threshold, nullptr, nullptr},
        DriftCase{"NegativeThresholdGivesNegativeNumber", "LpNorm", 1.0f, 0.8f, -0.5f, "LpNorm",
                  "Exceeded baseline by: -0.19999999"},
        DriftCase{"ZeroBaselineAnyRiseFails", "KolmorogvSmirnov", 0.0f, 0.125f, default_threshold,
                  "KolmorogvSmirnov", "Exceed baseline by: 0.125"},
        DriftCase{"TotalVariationReadAndWrittenUnderItsTwoKeys", "TotalVarationDistance", 0.0f, 0.125f,
                  default_threshold, "TotalVariationDistance", "Exceed baseline by: 0.125"},
        DriftCase{"SignedFallNeverFails", "KlDivergence", 0.5f, 0.1f, default_threshold, nullptr, nullptr},
        DriftCase{"NaNLatestNeverFails", "KlDivergence", 0.25f, nan, default_threshold, nullptr, nullptr},
        DriftCase{"NaNLatestMagnitudeNeverFails", "ClassImbalance", 0.25f, nan, default_threshold, nullptr,
                  nullptr},
        DriftCase{"NaNBaselineNeverFails", "LpNorm", nan, 100.0f, default_threshold, nullptr, nullptr},
        DriftCase{"NaNThresholdNeverFails", "ClassImbalance", 0.25f, -0.5f, nan, nullptr, nullptr},
        DriftCase{"InfiniteLatestFailsWithInf", "KlDivergence", 0.25f, inf, default_threshold,
                  "KlDivergence", "Execeed baseline by: inf"},
        // A negative baseline takes its allowance above itself, |B|·t, the side that is worse.
        DriftCase{"NegativeBaselineAgainstItselfPasses", "KlDivergence", -1.0f, -1.0f, default_threshold,
                  nullptr, nullptr},
        DriftCase{"NegativeBaselineAtItsAllowancePasses", "LpNorm", -1.0f, -0.9f, default_threshold,
                  nullptr, nullptr},
        DriftCase{"NegativeBaselineRiseWithinAllowancePasses", "KolmorogvSmirnov", -1.0f, -0.95f,
                  default_threshold, nullptr, nullptr},
        DriftCase{"NegativeBaselineRisePastAllowanceFails", "KolmorogvSmirnov", -1.0f, -0.85f,
                  default_threshold, "KolmorogvSmirnov", "Exceed baseline by: 0.14999998"},
        DriftCase{"NegativeBaselineFallPasses", "JsDivergence", -1.0f, -2.0f, default_threshold, nullptr,
                  nullptr}),
    [](const testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

// Every row against a zero baseline: a rise fails under the row's failure key and prefix; a fall
// fails only for the two metrics compared by magnitude.
struct RowCase {
    const char* report_key;
    const char* failure_key;
    const char* prefix;
    // True when absolute values are compared, so that a move away from 0 in either direction
    // counts as drift.
    bool by_magnitude;
};

class DataBiasRow : public testing::TestWithParam<RowCase> {};

TEST_P(DataBiasRow, ZeroBaselineFailsOnAnyRiseAndOnAFallOnlyByMagnitude) {
    const RowCase& c = GetParam();
    // The other metrics keep the helper's default, the same in all three reports, so they do not
    // drift.
    const DataBiasRuntime baseline = runtime_of(data_bias_report({{c.report_key, 0.0f}}));
    const DataBiasRuntime risen = runtime_of(data_bias_report({{c.report_key, 0.125f}}));
    const DataBiasRuntime fallen = runtime_of(data_bias_report({{c.report_key, -0.125f}}));

    // With a baseline of 0 the allowance is 0 as well, whatever the threshold, so a rise of 0.125
    // is already a failure.
    const FailureReport rise = risen.runtime_check(baseline, all_data_bias_metrics, default_threshold);
    ASSERT_EQ(rise.size(), 1u);
    ASSERT_NE(rise.find(c.failure_key), nullptr);
    EXPECT_EQ(*rise.find(c.failure_key), std::string(c.prefix) + "0.125");

    const FailureReport fall = fallen.runtime_check(baseline, all_data_bias_metrics, default_threshold);
    // By magnitude, -0.125 becomes 0.125 and gives the same message as the rise. Compared with its
    // sign it lies below 0 and passes.
    if (c.by_magnitude) {
        ASSERT_EQ(fall.size(), 1u);
        ASSERT_NE(fall.find(c.failure_key), nullptr);
        EXPECT_EQ(*fall.find(c.failure_key), std::string(c.prefix) + "0.125");
    } else {
        EXPECT_TRUE(fall.empty());
    }
}

// The prefixes differ in wording from metric to metric and are compared letter by letter, so each
// row must match the text that runtime_check writes for its metric.
INSTANTIATE_TEST_SUITE_P(
    Rows, DataBiasRow,
    testing::Values(
        RowCase{"ClassImbalance", "ClassImbalance", "Exceeded baseline by: ", true},
        RowCase{"DifferenceInProportionOfLabels", "DfferenceInProportionOfLabels", "Exceed baseline by: ", true},
        RowCase{"KlDivergence", "KlDivergence", "Execeed baseline by: ", false},
        RowCase{"JsDivergence", "JsDivergance", "Execeed baseline by: ", false},
        RowCase{"LpNorm", "LpNorm", "Exceeded baseline by: ", false},
        RowCase{"TotalVarationDistance", "TotalVariationDistance", "Exceed baseline by: ", false},
        RowCase{"KolmorogvSmirnov", "KolmorogvSmirnov", "Exceed baseline by: ", false}));

// GoogleTest builds a new fixture for each test, so the two runtimes are always fresh. All the
// metrics are made to fail, which leaves the list as the only thing that decides what is reported.
class DataBiasListedMetrics : public testing::Test {
protected:
    // Every metric drifts from 0.25 to 1.
    DataBiasRuntime baseline = runtime_of(data_bias_report({}, 0.25f));
    // At the default threshold the limit for 0.25 is 0.275, so a value of 1 is far past it for
    // each metric.
    DataBiasRuntime latest = runtime_of(data_bias_report({}, 1.0f));
};

TEST_F(DataBiasListedMetrics, AllListedFailuresAreReported) {
    EXPECT_EQ(latest.runtime_check(baseline, all_data_bias_metrics, default_threshold).size(), 7u);
}

TEST_F(DataBiasListedMetrics, AnEmptyListChecksNothing) {
    // The drift is there, but an empty list means no metric is looked at; it is not taken as a
    // request for all of them.
    EXPECT_TRUE(latest.runtime_check(baseline, {}, default_threshold).empty());
}

TEST_F(DataBiasListedMetrics, OnlyListedMetricsAreReportedAndRepeatsGiveOneEntry) {
    // Three items are listed but only two metrics. The repeated LpNorm ends up under the same
    // failure key, so the report has two entries, and the five metrics left out do not appear
    // although they drift as well.
    const std::vector<DataBiasMetrics> listed{DataBiasMetrics::LpNorm, DataBiasMetrics::LpNorm,
                                              DataBiasMetrics::TotalVariationDistance};
    const FailureReport report = latest.runtime_check(baseline, listed, default_threshold);
    ASSERT_EQ(report.size(), 2u);
    EXPECT_NE(report.find("LpNorm"), nullptr);
    EXPECT_NE(report.find("TotalVariationDistance"), nullptr);
}

}  // namespace
}  // namespace quorvane
