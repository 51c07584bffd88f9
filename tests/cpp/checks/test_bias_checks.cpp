// The four bias drift checks: reading both reports by the tables' keys, the one drift rule under
// each row's comparison, number and prefix, the names a partial check takes, and which error wins.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/checks/checks.hpp"
#include "core/drift/document.hpp"
#include "core/analyses/model_bias.hpp"
#include "core/analyses/data_bias.hpp"
#include "bias_reports.hpp"

namespace quorvane {
namespace {

using testing_reports::data_bias_report;
using testing_reports::model_bias_report;
using testing_reports::without;

// Used as a share of the baseline's magnitude: with a baseline of 1.0 the latest value may reach
// 1.1, and with a baseline of 0 it may not rise at all.
constexpr float default_threshold = 0.1f;
constexpr float inf = std::numeric_limits<float>::infinity();
// Every ordered comparison with NaN is false, so a drift test of the form "latest > limit" cannot
// succeed once any operand is NaN. The NaN cases below depend on this.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// A passing document has no "failReport" member at all, not an empty one.
const std::string passed = R"({"passed":true})";

// Builds the document for exactly one drifted metric. Key and message are pasted in unescaped, so
// neither may hold a quote or a backslash. Tests with several drifted metrics write out the whole
// text themselves.
std::string failure(const std::string& key, const std::string& message) {
    return R"({"passed":false,"failReport":{")" + key + R"(":")" + message + R"("}})";
}

// Unwraps a result that should hold a document. An error is recorded as a test failure showing its
// message, and the empty string returned then lets the caller's comparison fail as well instead of
// reading a value that is not there.
std::string document(const Expected<std::string>& result) {
    EXPECT_TRUE(result.has_value()) << (result.has_value() ? "" : result.error().message);
    return result.has_value() ? *result : std::string();
}

TEST(DataBiasRuntimeCheck, EqualReportsPass) {
    EXPECT_EQ(document(data_bias_runtime_check(data_bias_report(), data_bias_report(), default_threshold)),
              R"({"passed":true})");
}

// This row compares magnitudes: 0.5 against 0.25 plus an allowance of 0.025, so it fails by 0.25.
// A signed comparison would see a fall from 0.25 to -0.5 and pass.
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

// The limit is 1.0 + 1.0 * 0.1 = 1.1, and 1.25 lies above it. The number reported is the distance
// from the baseline, 0.25, not the 0.15 by which the limit is passed.
TEST(ModelBiasRuntimeCheck, OneDriftedMetricGivesItsFailureDocument) {
    const auto result = model_bias_runtime_check(model_bias_report({{"DisparateImpact", 1.0f}}),
                                                 model_bias_report({{"DisparateImpact", 1.25f}}),
                                                 default_threshold);
    EXPECT_EQ(document(result),
              R"({"passed":false,"failReport":{"DisparateImpact":"Exceed baseline by: 0.25"}})");
}

TEST(DataBiasPartialCheck, ListsOnlyTheNamedMetricOnceUnderItsFailureKey) {
    // LpNorm, KlDivergence and TotalVarationDistance all drift; only the named ones are reported.
    const MetricMap baseline = data_bias_report({}, 0.25f);
    const MetricMap latest = data_bias_report({}, 1.0f);
    // Naming a metric twice must still give one entry. The number is 1.0 - 0.25 = 0.75, well above
    // the allowance of 0.025.
    EXPECT_EQ(document(data_bias_partial_check(baseline, latest, {"LpNorm", "LpNorm"}, default_threshold)),
              R"({"passed":false,"failReport":{"LpNorm":"Exceeded baseline by: 0.75"}})");
    // The partial check takes "TotalVariationDistance", although the report holds the value under
    // "TotalVarationDistance". The lookup has to go from the name to the row and from there to the
    // report key.
    EXPECT_EQ(document(data_bias_partial_check(baseline, latest, {"TotalVariationDistance"},
                                               default_threshold)),
              R"({"passed":false,"failReport":{"TotalVariationDistance":"Exceed baseline by: 0.75"}})");
    // Every metric drifts here, yet an empty list selects none of them and the check passes. An
    // empty list does not mean "all metrics".
    EXPECT_EQ(document(data_bias_partial_check(baseline, latest, {}, default_threshold)),
              R"({"passed":true})");
}

TEST(ModelBiasPartialCheck, ListsOnlyTheNamedMetricOnce) {
    // TreatmentEquity drifts too: its magnitude goes from 2.0 to 2.5, past an allowance of 0.2.
    // Its absence from the expected documents shows that the list really filters the result.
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

// One input with its expected error. The two "missing" lists hold report keys to drop, while
// metrics holds the names given to a partial check; the full checks take no list, so run leaves
// metrics unused for them.
struct ErrorCase {
    const char* name;
    Check check;
    std::vector<std::string> missing_from_baseline;
    std::vector<std::string> missing_from_latest;
    std::vector<std::string> metrics;
    const char* message;
};

// Starts from two equal, complete reports, so nothing drifts, and then drops the listed keys from
// each side on its own. Whatever error comes back must stem from the missing keys or from the
// names in the case.
Expected<std::string> run(const ErrorCase& c) {
    const bool data = c.check == Check::data_full || c.check == Check::data_partial;
    MetricMap baseline = data ? data_bias_report() : model_bias_report();
    // The copy is taken before any key is dropped. Taken later, it would also lack the keys
    // missing from the baseline, and the cases with an incomplete baseline would report the latest
    // report's error instead.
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
    // Each enumerator returns inside the switch, so this line only gives the function a result on
    // every path. Its text equals no expected message, so a check kind added without a case would
    // fail its test.
    return make_error("unreachable");
}

class BiasCheckErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(BiasCheckErrors, RaisesTheFirstFailingConditionsText) {
    const auto result = run(GetParam());
    // This has to be an ASSERT: the lines below read error(), which is only meaningful when there
    // is no value. If a document did come back, it is printed to show what the check produced.
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error().message, GetParam().message);
    // All the error cases, whether caused by a bad name or by an incomplete report, must carry the
    // same error class, so only the message tells them apart.
    EXPECT_EQ(result.error().error_class, ErrorClass::operation);
}

// Cases with two faults fix the order of examination. With LpNorm missing from both reports, the
// latest report's message wins; with the unknown name "lpnorm" added to the list, the name's
// message wins over both. Names must match exactly: case, a trailing space and a near spelling
// each make a name unknown, and one unknown name fails a list whose other names are valid. The
// last argument turns each case's name into the test's name, which GoogleTest requires to be
// unique and made of letters, digits and underscores.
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
        ErrorCase{"DataPartialNameWithTrailingSpace", Check::data_partial, {}, {}, {"LpNorm "},
                  "Invalid DataBias metric passed"},
        ErrorCase{"DataPartialOneUnknownNameFailsTheList", Check::data_partial, {}, {},
                  {"LpNorm", "KolmogorovSmirnov"}, "Invalid DataBias metric passed"},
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
                  {"Disparate Impact"}, "Invalid ModelBias metric passed"},
        ErrorCase{"ModelPartialOneUnknownNameFailsTheList", Check::model_partial, {}, {},
                  {"DisparateImpact", "TreatmentEquality"}, "Invalid ModelBias metric passed"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });


// ---- reading the reports ------------------------------------------------------------------------

// Any one report key missing fails the check; the row's own message is not shown to callers, but
// stays in the table with its irregular wording.
struct MissingKeyCase {
    // Selects the seven data bias rows when true and the twelve model bias rows when false, for
    // the reports, the check and the table alike.
    bool data;
    const char* key;
    // Compared with the table row itself and not with the check's error, which is the general text
    // for the whole report.
    const char* row_message;
};

class BiasCheckMissingKey : public testing::TestWithParam<MissingKeyCase> {};

// Finds the row by its report key and returns its text. For an unknown key it returns a text that
// matches no expected message, so the failed comparison names the key whose row was not found.
template <class Table>
std::string missing_message_of(const Table& table, const std::string& key) {
    for (const auto& row : table) {
        if (row.key == key) return std::string(row.missing_message);
    }
    return "no row " + key;
}

TEST_P(BiasCheckMissingKey, EitherReportWithoutTheKeyFails) {
    const MissingKeyCase& c = GetParam();
    const MetricMap full = c.data ? data_bias_report() : model_bias_report();
    const MetricMap lacking = without(full, {c.key});
    // The conditional yields a single function pointer, so the two full checks have to keep the
    // same signature.
    const auto check = c.data ? data_bias_runtime_check : model_bias_runtime_check;
    // Only one of the two reports lacks the key in each call, so the message proves which argument
    // was found incomplete. Swapping the parameters of a check would show up here as the two
    // messages trading places.
    const auto latest_lacks = check(full, lacking, default_threshold);
    ASSERT_FALSE(latest_lacks.has_value());
    EXPECT_EQ(latest_lacks.error().message, "Invalid metrics body passed");
    const auto baseline_lacks = check(lacking, full, default_threshold);
    ASSERT_FALSE(baseline_lacks.has_value());
    EXPECT_EQ(baseline_lacks.error().message, "Invalid baseline body passed");
    // The conditional chooses between two strings and not between two tables, so the tables may
    // have different types.
    EXPECT_EQ(c.data ? missing_message_of(DataBias::metrics(), c.key) : missing_message_of(ModelBias::metrics(), c.key),
              c.row_message);
}

// Every key of both report lists appears once, so a key added to bias_reports.hpp needs a case
// here too. The row messages are matched letter by letter: "TotalVarationDistance" is paired with
// a text about "TotalVariationDifference", and some texts say "is not present" while others say
// "not present".
INSTANTIATE_TEST_SUITE_P(
    Keys, BiasCheckMissingKey,
    testing::Values(
        MissingKeyCase{true, "ClassImbalance", "ClassImbalance not present"},
        MissingKeyCase{true, "DifferenceInProportionOfLabels", "DifferenceInProportionOfLabels not present"},
        MissingKeyCase{true, "KlDivergence", "KlDivergence not present"},
        MissingKeyCase{true, "JsDivergence", "JsDivergence not present"},
        MissingKeyCase{true, "LpNorm", "LpNorm not present"},
        MissingKeyCase{true, "TotalVarationDistance", "TotalVariationDifference not present"},
        MissingKeyCase{true, "KolmorogvSmirnov", "KolmogorvSmirnov is not present"},
        MissingKeyCase{false, "DifferenceInPositivePredictedLabels", "DifferenceInPositivePredictedLabels is not present"},
        MissingKeyCase{false, "DisparateImpact", "DisparateImpact is not present"},
        MissingKeyCase{false, "AccuracyDifference", "AccuracyDifference is not present"},
        MissingKeyCase{false, "RecallDifference", "RecallDifference is not present"},
        MissingKeyCase{false, "DifferenceInConditionalAcceptance", "DifferenceInConditionalAcceptance is not present"},
        MissingKeyCase{false, "DifferenceInAcceptanceRate", "DifferenceInAcceptanceRates is not present"},
        MissingKeyCase{false, "SpecialityDifference", "SpecialityDifference not present"},
        MissingKeyCase{false, "DifferenceInConditionalRejection", "DifferenceInConditionalRejection not present"},
        MissingKeyCase{false, "DifferenceInRejectionRate", "DifferenceInRejectionRate is not present"},
        MissingKeyCase{false, "TreatmentEquity", "TreatmentEquity is not present"},
        MissingKeyCase{false, "ConditionalDemographicDesparityPredictedLabels",
                       "ConditionalDemographicDesparityPredictedLabels is not present"},
        MissingKeyCase{false, "GeneralizedEntropy", "GeneralizedEntropy is not present"}));

TEST(BiasCheckReading, ValuesAreReadByKeyWhateverTheirOrderAndOtherKeysAreIgnored) {
    // The reports list their keys in reverse, beside an unrelated key that drifts.
    MetricMap baseline;
    MetricMap latest;
    baseline.insert_or_assign("Unrelated", 0.0f);
    // A rise from 0 to 99 is past any allowance, so a check that walked over the report's entries
    // instead of the table's keys would list "Unrelated" in its document.
    latest.insert_or_assign("Unrelated", 99.0f);
    const MetricMap ordered_baseline = model_bias_report({{"TreatmentEquity", 2.0f}});
    const MetricMap ordered_latest = model_bias_report({{"TreatmentEquity", -2.5f}});
    // Walks from the end to the beginning. The decrement comes first because end() refers to no
    // entry, and the loop stops once the first entry has been copied.
    for (auto entry = ordered_baseline.end(); entry != ordered_baseline.begin();) {
        --entry;
        baseline.insert_or_assign(entry->first, entry->second);
        // The latest value is looked up by key, not by position. The lookup finds an entry because
        // both ordered reports were built from the same key list.
        latest.insert_or_assign(entry->first, *ordered_latest.find(entry->first));
    }
    // Only TreatmentEquity may appear: its magnitude grows from 2.0 to 2.5, which is 0.5 against
    // an allowance of 0.2. The other metrics are 0.5 in both reports.
    EXPECT_EQ(document(model_bias_runtime_check(baseline, latest, default_threshold)),
              failure("TreatmentEquity", "Exceed baseline by: 0.5"));
}

// ---- the drift rule of each row ---------------------------------------------------------------

// One metric moved between baseline and latest, all others 0 in both (0 never drifts from 0,
// whatever the threshold); the full check.
struct DriftCase {
    const char* name;
    bool data;
    const char* report_key;
    float baseline;
    float latest;
    float threshold;
    const char* failure_key;  // nullptr: the check passes
    // The whole text of the entry, prefix and number together. It is nullptr in the passing cases,
    // where it is not read.
    const char* message;
};

class BiasDrift : public testing::TestWithParam<DriftCase> {};

TEST_P(BiasDrift, FailsExactlyWhenTheMetricDrifts) {
    const DriftCase& c = GetParam();
    // The key has to be one of the report's own keys. A misspelled one would only add an entry
    // that the check ignores, leaving all real metrics at 0, and a case that expects a pass would
    // then hold without testing anything.
    const auto result =
        c.data ? data_bias_runtime_check(data_bias_report({{c.report_key, c.baseline}}, 0.0f),
                                         data_bias_report({{c.report_key, c.latest}}, 0.0f), c.threshold)
               : model_bias_runtime_check(model_bias_report({{c.report_key, c.baseline}}, 0.0f),
                                          model_bias_report({{c.report_key, c.latest}}, 0.0f), c.threshold);
    // failure is called only when there is a failure key, because building a std::string from a
    // null pointer is undefined behaviour.
    EXPECT_EQ(document(result), c.failure_key == nullptr ? passed : failure(c.failure_key, c.message));
}

// The limit is B + |B| * t, and only a value above it fails. LpNorm at 1.1 equals its limit and
// passes; KolmorogvSmirnov going from -1.0 to -0.85 passes its limit of -0.9 and fails. The number
// is the distance from the baseline in float, hence 0.14999998 and not 0.15. With t = -0.5 the
// limit for a baseline of 1.0 drops to 0.5, so LpNorm fails at 0.8 although it fell, and the
// number keeps its sign: 0.8 - 1.0 gives -0.19999999.
INSTANTIATE_TEST_SUITE_P(
    Data, BiasDrift,
    testing::Values(
        DriftCase{"MagnitudeGrowthAcrossSignFails", true, "ClassImbalance", 0.25f, -0.5f, default_threshold,
                  "ClassImbalance", "Exceeded baseline by: 0.25"},
        DriftCase{"EqualMagnitudeOppositeSignPasses", true, "ClassImbalance", 0.5f, -0.5f, default_threshold,
                  nullptr, nullptr},
        DriftCase{"DifferenceInProportionWritesItsFailureKey", true, "DifferenceInProportionOfLabels", -0.25f,
                  0.5f, default_threshold, "DfferenceInProportionOfLabels", "Exceed baseline by: 0.25"},
        DriftCase{"KlDivergenceRise", true, "KlDivergence", 0.25f, 0.4f, default_threshold, "KlDivergence",
                  "Execeed baseline by: 0.15"},
        DriftCase{"JsDivergenceWritesItsFailureKey", true, "JsDivergence", 0.25f, 0.4f, default_threshold,
                  "JsDivergance", "Execeed baseline by: 0.15"},
        DriftCase{"EqualToAllowanceIsNoFailure", true, "LpNorm", 1.0f, 1.1f, default_threshold, nullptr, nullptr},
        DriftCase{"NegativeThresholdGivesNegativeNumber", true, "LpNorm", 1.0f, 0.8f, -0.5f, "LpNorm",
                  "Exceeded baseline by: -0.19999999"},
        DriftCase{"ZeroBaselineAnyRiseFails", true, "KolmorogvSmirnov", 0.0f, 0.125f, default_threshold,
                  "KolmorogvSmirnov", "Exceed baseline by: 0.125"},
        DriftCase{"TotalVariationReadAndWrittenUnderItsTwoKeys", true, "TotalVarationDistance", 0.0f, 0.125f,
                  default_threshold, "TotalVariationDistance", "Exceed baseline by: 0.125"},
        DriftCase{"SignedFallNeverFails", true, "KlDivergence", 0.5f, 0.1f, default_threshold, nullptr, nullptr},
        DriftCase{"NaNLatestNeverFails", true, "KlDivergence", 0.25f, nan, default_threshold, nullptr, nullptr},
        DriftCase{"NaNLatestMagnitudeNeverFails", true, "ClassImbalance", 0.25f, nan, default_threshold, nullptr,
                  nullptr},
        DriftCase{"NaNBaselineNeverFails", true, "LpNorm", nan, 100.0f, default_threshold, nullptr, nullptr},
        DriftCase{"NaNThresholdNeverFails", true, "ClassImbalance", 0.25f, -0.5f, nan, nullptr, nullptr},
        DriftCase{"InfiniteLatestFailsWithInf", true, "KlDivergence", 0.25f, inf, default_threshold,
                  "KlDivergence", "Execeed baseline by: inf"},
        // A negative baseline takes its allowance above itself, |B|·t, the side that is worse.
        DriftCase{"NegativeBaselineAgainstItselfPasses", true, "KlDivergence", -1.0f, -1.0f, default_threshold,
                  nullptr, nullptr},
        DriftCase{"NegativeBaselineAtItsAllowancePasses", true, "LpNorm", -1.0f, -0.9f, default_threshold,
                  nullptr, nullptr},
        DriftCase{"NegativeBaselineRiseWithinAllowancePasses", true, "KolmorogvSmirnov", -1.0f, -0.95f,
                  default_threshold, nullptr, nullptr},
        DriftCase{"NegativeBaselineRisePastAllowanceFails", true, "KolmorogvSmirnov", -1.0f, -0.85f,
                  default_threshold, "KolmorogvSmirnov", "Exceed baseline by: 0.14999998"},
        DriftCase{"NegativeBaselineFallPasses", true, "JsDivergence", -1.0f, -2.0f, default_threshold, nullptr,
                  nullptr}),
    [](const testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

// The limit follows the same rule, but the number is an absolute difference: DisparateImpact going
// from 1.0 to 0.75 with t = -0.5 is above its limit of 0.5 and reports 0.25, where the data bias
// LpNorm case reports a negative number. GeneralizedEntropy going from 0.5 to 0.6 gives
// 0.100000024, the float result; computing in double or rounding the text would change it. Some
// case names also occur in the data suite, and the Data and Model prefixes keep those tests apart.
INSTANTIATE_TEST_SUITE_P(
    Model, BiasDrift,
    testing::Values(
        DriftCase{"DisparateImpactRiseFails", false, "DisparateImpact", 1.0f, 1.25f, default_threshold,
                  "DisparateImpact", "Exceed baseline by: 0.25"},
        DriftCase{"DisparateImpactFallPasses", false, "DisparateImpact", 1.0f, 0.5f, default_threshold, nullptr,
                  nullptr},
        DriftCase{"SignedComparisonReportsAbsoluteDifference", false, "DisparateImpact", 1.0f, 0.75f, -0.5f,
                  "DisparateImpact", "Exceed baseline by: 0.25"},
        DriftCase{"MagnitudeGrowthAcrossSignFails", false, "AccuracyDifference", 0.1f, -0.2f, default_threshold,
                  "AccuracyDifference", "Exceed baseline by: 0.1"},
        DriftCase{"EqualMagnitudeOppositeSignPasses", false, "AccuracyDifference", 0.2f, -0.2f,
                  default_threshold, nullptr, nullptr},
        DriftCase{"DifferenceIsTakenInFloat", false, "GeneralizedEntropy", 0.5f, 0.6f, default_threshold,
                  "GeneralizedEntropy", "Exceed baseline by: 0.100000024"},
        DriftCase{"TreatmentEquityMagnitude", false, "TreatmentEquity", 2.0f, -2.5f, default_threshold,
                  "TreatmentEquity", "Exceed baseline by: 0.5"},
        DriftCase{"NaNLatestNeverFails", false, "TreatmentEquity", 2.0f, nan, default_threshold, nullptr, nullptr},
        DriftCase{"NaNLatestSignedNeverFails", false, "GeneralizedEntropy", 0.5f, nan, default_threshold, nullptr,
                  nullptr},
        DriftCase{"NegativeBaselineAgainstItselfPasses", false, "GeneralizedEntropy", -1.0f, -1.0f,
                  default_threshold, nullptr, nullptr},
        DriftCase{"NegativeBaselineRisePastAllowanceFails", false, "DisparateImpact", -2.0f, -1.5f,
                  default_threshold, "DisparateImpact", "Exceed baseline by: 0.5"},
        DriftCase{"NegativeBaselineRiseWithinAllowancePasses", false, "DisparateImpact", -2.0f, -1.9f,
                  default_threshold, nullptr, nullptr}),
    [](const testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

// Every row against a zero baseline: a rise fails under the row's failure key and prefix; a fall
// fails only for the metrics compared by magnitude.
struct RowCase {
    bool data;
    const char* report_key;
    const char* failure_key;
    // The text before the number, including the closing space, since the test appends the digits
    // directly.
    const char* prefix;
    // True when the row compares |latest| with |baseline|, so that a move below zero counts as
    // growth; false when it compares the signed values.
    bool by_magnitude;
};

class BiasRow : public testing::TestWithParam<RowCase> {};

// Moves one metric and leaves the others at the default 0.5 in both reports, where they equal
// their baseline and do not drift. The document can then hold no entry but the row under test.
Expected<std::string> check_row(const RowCase& c, float baseline, float latest) {
    if (c.data) {
        return data_bias_runtime_check(data_bias_report({{c.report_key, baseline}}),
                                       data_bias_report({{c.report_key, latest}}), default_threshold);
    }
    return model_bias_runtime_check(model_bias_report({{c.report_key, baseline}}),
                                    model_bias_report({{c.report_key, latest}}), default_threshold);
}

TEST_P(BiasRow, ZeroBaselineFailsOnAnyRiseAndOnAFallOnlyByMagnitude) {
    const RowCase& c = GetParam();
    // One expected text serves both directions, since a magnitude row reports 0.125 for a rise to
    // 0.125 and for a fall to -0.125. The value is a power of two, so float holds it exactly and
    // no rounding digits appear.
    const std::string failed = failure(c.failure_key, std::string(c.prefix) + "0.125");
    EXPECT_EQ(document(check_row(c, 0.0f, 0.125f)), failed);
    // With a baseline of 0 the allowance is 0 as well. By magnitude 0.125 is above 0 and fails; by
    // sign -0.125 is below 0 and passes.
    EXPECT_EQ(document(check_row(c, 0.0f, -0.125f)), c.by_magnitude ? failed : passed);
}

// Shared by all model bias rows below. The data bias rows spell their prefix in three different
// ways, so each of them writes out its own.
constexpr const char* model_prefix = "Exceed baseline by: ";

// Three data bias rows are reported under a key that differs from the one they are read by:
// "DfferenceInProportionOfLabels", "JsDivergance" and "TotalVariationDistance". Among the model
// bias rows only DisparateImpact and GeneralizedEntropy compare signed values. Swapping the two
// keys or changing a flag in a table row breaks its case here.
INSTANTIATE_TEST_SUITE_P(
    Rows, BiasRow,
    testing::Values(
        RowCase{true, "ClassImbalance", "ClassImbalance", "Exceeded baseline by: ", true},
        RowCase{true, "DifferenceInProportionOfLabels", "DfferenceInProportionOfLabels", "Exceed baseline by: ", true},
        RowCase{true, "KlDivergence", "KlDivergence", "Execeed baseline by: ", false},
        RowCase{true, "JsDivergence", "JsDivergance", "Execeed baseline by: ", false},
        RowCase{true, "LpNorm", "LpNorm", "Exceeded baseline by: ", false},
        RowCase{true, "TotalVarationDistance", "TotalVariationDistance", "Exceed baseline by: ", false},
        RowCase{true, "KolmorogvSmirnov", "KolmorogvSmirnov", "Exceed baseline by: ", false},
        RowCase{false, "DifferenceInPositivePredictedLabels", "DifferenceInPositivePredictedLabels", model_prefix, true},
        RowCase{false, "DisparateImpact", "DisparateImpact", model_prefix, false},
        RowCase{false, "AccuracyDifference", "AccuracyDifference", model_prefix, true},
        RowCase{false, "RecallDifference", "RecallDifference", model_prefix, true},
        RowCase{false, "DifferenceInConditionalAcceptance", "DifferenceInConditionalAcceptance", model_prefix, true},
        RowCase{false, "DifferenceInAcceptanceRate", "DifferenceInAcceptanceRate", model_prefix, true},
        RowCase{false, "SpecialityDifference", "SpecialityDifference", model_prefix, true},
        RowCase{false, "DifferenceInConditionalRejection", "DifferenceInConditionalRejection", model_prefix, true},
        RowCase{false, "DifferenceInRejectionRate", "DifferenceInRejectionRate", model_prefix, true},
        RowCase{false, "TreatmentEquity", "TreatmentEquity", model_prefix, true},
        RowCase{false, "ConditionalDemographicDesparityPredictedLabels",
                "ConditionalDemographicDesparityPredictedLabels", model_prefix, true},
        RowCase{false, "GeneralizedEntropy", "GeneralizedEntropy", model_prefix, false}));

// ---- whole reports and lists ------------------------------------------------------------------

const std::vector<std::string> data_bias_names{"ClassImbalance", "DifferenceInProportionOfLabels",
                                               "KlDivergence",   "JsDivergence",
                                               "LpNorm",         "TotalVariationDistance",
                                               "KolmorogvSmirnov"};

TEST(DataBiasChecks, EveryDriftedMetricIsReportedInTableOrder) {
    const std::string all_failed =
        R"({"passed":false,"failReport":{"ClassImbalance":"Exceeded baseline by: 0.75",)"
        R"("DfferenceInProportionOfLabels":"Exceed baseline by: 0.75","KlDivergence":"Execeed baseline by: 0.75",)"
        R"("JsDivergance":"Execeed baseline by: 0.75","LpNorm":"Exceeded baseline by: 0.75",)"
        R"("TotalVariationDistance":"Exceed baseline by: 0.75","KolmorogvSmirnov":"Exceed baseline by: 0.75"}})";
    const MetricMap baseline = data_bias_report({}, 0.25f);
    const MetricMap latest = data_bias_report({}, 1.0f);
    EXPECT_EQ(document(data_bias_runtime_check(baseline, latest, default_threshold)), all_failed);
    // data_bias_names follows the table's order, so the partial check must give the same text as
    // the full one. The names are a set of their own: "JsDivergence" is accepted and reported as
    // "JsDivergance", while "TotalVariationDistance" is both the accepted name and the reported
    // key.
    EXPECT_EQ(document(data_bias_partial_check(baseline, latest, data_bias_names, default_threshold)), all_failed);
}

TEST(DataBiasChecks, ListedNamesAreReportedInListOrder) {
    const MetricMap baseline = data_bias_report({}, 0.25f);
    const MetricMap latest = data_bias_report({}, 1.0f);
    // The table has LpNorm before TotalVariationDistance, so the reversed list shows that the
    // caller's order decides. The repeated LpNorm adds no second entry.
    EXPECT_EQ(document(data_bias_partial_check(baseline, latest, {"TotalVariationDistance", "LpNorm", "LpNorm"},
                                               default_threshold)),
              R"({"passed":false,"failReport":{"TotalVariationDistance":"Exceed baseline by: 0.75",)"
              R"("LpNorm":"Exceeded baseline by: 0.75"}})");
}

// Builds reports, names and expected document in one pass over the table. Distinct numbers matter:
// with equal drifts, a name that led to the wrong row's value could go unnoticed.
TEST(ModelBiasChecks, EveryListedNameSelectsItsOwnRow) {
    // Metric i drifts by i + 1 eighths, so each entry shows which row was compared.
    MetricMap baseline;
    MetricMap latest;
    std::vector<std::string> names;
    std::string expected = R"({"passed":false,"failReport":{)";
    float eighths = 1.0f;
    for (const auto& row : ModelBias::metrics()) {
        const std::string key(row.key);
        baseline.insert_or_assign(key, 0.0f);
        // Runs from 0.125 for the first row to 1.5 for the twelfth. Multiples of an eighth are
        // exact in float, and each one is above a baseline of 0, so every row fails whether it
        // compares by sign or by magnitude.
        latest.insert_or_assign(key, eighths * 0.125f);
        names.push_back(key);
        // The counter starts at 1, so the first entry gets no comma in front and each later one
        // does.
        if (eighths > 1.0f) expected += ",";
        // The report key doubles as the failure key here, which holds for the model bias rows but
        // would not for the data bias ones.
        expected += "\"" + key + R"(":"Exceed baseline by: )" + number_text(eighths * 0.125f) + "\"";
        eighths += 1.0f;
    }
    expected += "}}";
    // The expected text comes from the table itself, so a lost row would vanish from both sides of
    // the comparison. The fixed count catches that, and it has to change when a row is added.
    EXPECT_EQ(names.size(), 12u);
    EXPECT_EQ(document(model_bias_runtime_check(baseline, latest, default_threshold)), expected);
    // The names were collected in table order, so list order and table order coincide and both
    // checks must return the same document.
    EXPECT_EQ(document(model_bias_partial_check(baseline, latest, names, default_threshold)), expected);
}

}  // namespace
}  // namespace quorvane
