/*
 * Exercises the drift checks that compare a latest bias report with a baseline, for data bias and
 * model bias, each as a full check and as a partial check limited to named metrics. The success
 * tests build both reports with the shared report helpers, run one check and compare the JSON text
 * byte for byte. The error tests are table driven: run() removes keys from otherwise equal
 * reports, calls the check the row selects, and the fixture compares the error's text and class.
 * Keys, wording and number format are therefore all part of what is pinned here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/drift/checks.hpp"
#include "bias_reports.hpp"

namespace quorvane {
namespace {

using testing_reports::data_bias_report;
using testing_reports::model_bias_report;
using testing_reports::without;

// The drifts these tests expect to see reported are 0.25 or more, and equal reports differ by 0,
// so no expectation sits close to this limit.
constexpr float default_threshold = 0.1f;

// Unwraps a check's JSON text. It uses EXPECT because ASSERT macros need a function returning
// void; on an error it returns an empty string, which then also fails the caller's comparison.
std::string document(const Expected<std::string>& result) {
    EXPECT_TRUE(result.has_value()) << (result.has_value() ? "" : result.error().message);
    return result.has_value() ? *result : std::string();
}

// With no drift the document holds only the passed member; an empty failReport beside it would
// fail the comparison.
TEST(DataBiasRuntimeCheck, EqualReportsPass) {
    EXPECT_EQ(document(data_bias_runtime_check(data_bias_report(), data_bias_report(), default_threshold)),
              R"({"passed":true})");
}

// The 0.25 is the gap between magnitudes, |-0.5| - |0.25|, not the distance 0.75 between the
// signed values. It is also the whole gap: the threshold of 0.1 decides whether to report but is
// not subtracted.
TEST(DataBiasRuntimeCheck, OneDriftedMetricGivesItsFailureDocument) {
    const auto result = data_bias_runtime_check(data_bias_report({{"ClassImbalance", 0.25f}}),
                                                data_bias_report({{"ClassImbalance", -0.5f}}),
                                                default_threshold);
    EXPECT_EQ(document(result),
              R"({"passed":false,"failReport":{"ClassImbalance":"Exceeded baseline by: 0.25"}})");
}

TEST(ModelBiasRuntimeCheck, EqualReportsPass) {
    EXPECT_EQ(document(model_bias_runtime_check(model_bias_report(), model_bias_report(), default_threshold)),
              R"({"passed":true})");
}

// 1.25 - 1.0 is exact in binary, so the text is a plain 0.25. The words before the number depend
// on the metric and are compared literally, so this message differs from the one for
// ClassImbalance.
TEST(ModelBiasRuntimeCheck, OneDriftedMetricGivesItsFailureDocument) {
    const auto result = model_bias_runtime_check(model_bias_report({{"DisparateImpact", 1.0f}}),
                                                 model_bias_report({{"DisparateImpact", 1.25f}}),
                                                 default_threshold);
    EXPECT_EQ(document(result),
              R"({"passed":false,"failReport":{"DisparateImpact":"Exceed baseline by: 0.25"}})");
}

// Each expected message shows 1.0 - 0.25 = 0.75. Naming LpNorm twice must still give one entry,
// and an empty list passes even though the reports drift.
TEST(DataBiasPartialCheck, ListsOnlyTheNamedMetricOnceUnderItsFailureKey) {
    // LpNorm, KlDivergence and TotalVarationDistance all drift; only the named ones are reported.
    const MetricMap baseline = data_bias_report({}, 0.25f);
    const MetricMap latest = data_bias_report({}, 1.0f);
    EXPECT_EQ(document(data_bias_partial_check(baseline, latest, {"LpNorm", "LpNorm"}, default_threshold)),
              R"({"passed":false,"failReport":{"LpNorm":"Exceeded baseline by: 0.75"}})");
    // The name a caller passes is also the key in failReport, but the reports store this metric
    // under TotalVarationDistance. The error table below shows that the stored key is refused as a
    // name.
    EXPECT_EQ(document(data_bias_partial_check(baseline, latest, {"TotalVariationDistance"},
                                               default_threshold)),
              R"({"passed":false,"failReport":{"TotalVariationDistance":"Exceed baseline by: 0.75"}})");
    EXPECT_EQ(document(data_bias_partial_check(baseline, latest, {}, default_threshold)),
              R"({"passed":true})");
}

// TreatmentEquity drifts too, from magnitude 2.0 to 2.5, so its absence from the result shows that
// the list filters the outcome. A repeated name changes nothing.
TEST(ModelBiasPartialCheck, ListsOnlyTheNamedMetricOnce) {
    const MetricMap baseline = model_bias_report({{"DisparateImpact", 1.0f}, {"TreatmentEquity", 2.0f}});
    const MetricMap latest = model_bias_report({{"DisparateImpact", 1.25f}, {"TreatmentEquity", -2.5f}});
    const std::string only_disparate_impact =
        R"({"passed":false,"failReport":{"DisparateImpact":"Exceed baseline by: 0.25"}})";
    EXPECT_EQ(document(model_bias_partial_check(baseline, latest, {"DisparateImpact"}, default_threshold)),
              only_disparate_impact);
    EXPECT_EQ(document(model_bias_partial_check(baseline, latest, {"DisparateImpact", "DisparateImpact"},
                                                default_threshold)),
              only_disparate_impact);
    EXPECT_EQ(document(model_bias_partial_check(baseline, latest, {}, default_threshold)),
              R"({"passed":true})");
}

// Which error wins when several inputs are wrong: names, then latest, then baseline.
enum class Check { data_full, data_partial, model_full, model_partial };

// One row of the error table. The two missing lists name keys to drop from each report, and
// metrics matters only to the partial checks; the rows fill the fields by position, so their order
// must stay.
struct ErrorCase {
    const char* name;
    Check check;
    std::vector<std::string> missing_from_baseline;
    std::vector<std::string> missing_from_latest;
    std::vector<std::string> metrics;
    const char* message;
};

// Builds complete reports of the right family, drops the listed keys, then calls the selected
// check. Both reports start equal, so no drift can mix with the error under test.
Expected<std::string> run(const ErrorCase& c) {
    const bool data = c.check == Check::data_full || c.check == Check::data_partial;
    MetricMap baseline = data ? data_bias_report() : model_bias_report();
    MetricMap latest = baseline;
    for (const auto& key : c.missing_from_baseline) baseline = without(baseline, {key});
    for (const auto& key : c.missing_from_latest) latest = without(latest, {key});
    switch (c.check) {
        case Check::data_full:
            return data_bias_runtime_check(baseline, latest, default_threshold);
        case Check::data_partial:
            return data_bias_partial_check(baseline, latest, c.metrics, default_threshold);
        case Check::model_full:
            return model_bias_runtime_check(baseline, latest, default_threshold);
        case Check::model_partial:
            return model_bias_partial_check(baseline, latest, c.metrics, default_threshold);
    }
    // Reached only if the enum holds a value outside the four cases; it gives the function a
    // result on that path, and its text matches no row.
    return make_error("unreachable");
}

class BiasCheckErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(BiasCheckErrors, RaisesTheFirstFailingConditionsText) {
    const auto result = run(GetParam());
    // The assertion stops the test before error() is read from a result that holds a document; in
    // that case the document itself is printed.
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error().message, GetParam().message);
    EXPECT_EQ(result.error().error_class, ErrorClass::operation);
}

// Rows with several faults fix the precedence: LpNorm is missing from both reports in the first
// row, yet the message is about the latest one. The case name becomes the test's suffix, so it
// must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BiasCheckErrors,
    testing::Values(
        ErrorCase{"DataLatestExaminedFirst", Check::data_full, {"LpNorm"}, {"LpNorm"}, {},
                  "Invalid metrics body passed"},
        ErrorCase{"DataBaselineIncomplete", Check::data_full, {"KolmorogvSmirnov"}, {},
                  {}, "Invalid baseline body passed"},
        ErrorCase{"DataLatestWithoutReportKeyOfTotalVariation", Check::data_full, {},
                  {"TotalVarationDistance"}, {}, "Invalid metrics body passed"},
        ErrorCase{"DataPartialNeedsCompleteReportsForAnyList", Check::data_partial, {"ClassImbalance"},
                  {}, {"LpNorm"}, "Invalid baseline body passed"},
        ErrorCase{"DataPartialEmptyListStillNeedsCompleteLatest", Check::data_partial, {},
                  {"ClassImbalance"}, {}, "Invalid metrics body passed"},
        ErrorCase{"DataPartialReportKeyIsNotAName", Check::data_partial, {}, {},
                  {"TotalVarationDistance"}, "Invalid DataBias metric passed"},
        ErrorCase{"DataPartialNamesExaminedBeforeReports", Check::data_partial, {"LpNorm"}, {"LpNorm"},
                  {"LpNorm", "lpnorm"}, "Invalid DataBias metric passed"},
        ErrorCase{"ModelLatestExaminedFirst", Check::model_full, {"TreatmentEquity"},
                  {"TreatmentEquity"}, {}, "Invalid metrics body passed"},
        ErrorCase{"ModelLatestLacksLastKey", Check::model_full, {}, {"GeneralizedEntropy"}, {},
                  "Invalid metrics body passed"},
        ErrorCase{"ModelBaselineIncomplete", Check::model_full, {"DisparateImpact"}, {}, {},
                  "Invalid baseline body passed"},
        ErrorCase{"ModelPartialNeedsCompleteReportsForAnyList", Check::model_partial,
                  {"GeneralizedEntropy"}, {}, {"DisparateImpact"}, "Invalid baseline body passed"},
        ErrorCase{"ModelPartialMessageIsNotAName", Check::model_partial, {}, {},
                  {"DifferenceInAcceptanceRates"}, "Invalid ModelBias metric passed"},
        ErrorCase{"ModelPartialNamesAreCaseSensitive", Check::model_partial, {}, {},
                  {"disparateImpact"}, "Invalid ModelBias metric passed"},
        ErrorCase{"ModelPartialNamesExaminedBeforeReports", Check::model_partial, {}, {"DisparateImpact"},
                  {"Disparate Impact"}, "Invalid ModelBias metric passed"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
