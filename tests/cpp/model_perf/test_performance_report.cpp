/*
 * Checks how performance reports are built from metric maps, compared with a baseline, and driven
 * by selectors made from metric names. A test fills a MetricMap for a baseline and another for the
 * latest run, turns both into reports through from_metric_map, and calls compare_to_baseline on
 * the latest one with a selection and a threshold. The outcome is a FailureReport holding a
 * message per failing metric. Three report kinds are covered; binary and logistic share one
 * selector type, while linear has its own. The key lists are shared by the building, comparing and
 * naming tests, so their order and contents matter to all three.
 */
#include "model_perf/performance_report.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The order matters: numbered_map derives the expected field values from it, so moving a key
// changes what the build tests must expect.
const std::vector<std::string> kBinaryKeys{"BalancedAccuracy", "PrecisionPositive", "PrecisionNegative",
                                           "RecallPositive",   "RecallNegative",    "Accuracy",
                                           "F1Score"};
// Repeats the binary keys in the same positions and adds LogLoss at index 7. Its order must also
// match the selector values, which the naming test compares with the index.
const std::vector<std::string> kLogisticKeys{"BalancedAccuracy", "PrecisionPositive", "PrecisionNegative",
                                             "RecallPositive",   "RecallNegative",    "Accuracy",
                                             "F1Score",          "LogLoss"};
// The order must match the numeric values of the linear selectors, as the naming test casts each
// selector and compares it with its index here.
const std::vector<std::string> kLinearKeys{"RootMeanSquaredError", "MeanSquaredError",
                                           "MeanAbsoluteError",    "RSquared",
                                           "MaxError",             "MeanSquaredLogError",
                                           "RootMeanSquaredLogError", "MeanAbsolutePercentageError"};

// Stands in for the report type at run time, since the three report classes are separate types and
// a test parameter needs a single one.
enum class Kind { binary, logistic, linear };

// Returns a reference to a list that lives for the whole program, so callers may keep it but must
// copy before changing a key. With no default label, a compiler that warns about unhandled
// enumerators can point here when a Kind is added; the final return covers values outside the
// enumerators.
const std::vector<std::string>& keys_for(Kind kind) {
    switch (kind) {
        case Kind::binary: return kBinaryKeys;
        case Kind::logistic: return kLogisticKeys;
        case Kind::linear: return kLinearKeys;
    }
    return kLinearKeys;
}

// Every key of `keys` at 1, except `metric` at `value`.
MetricMap report_map(const std::vector<std::string>& keys, const std::string& metric = "", float value = 1.0f) {
    MetricMap map;
    // A metric that is not among the keys is not added, so the map holds exactly the given keys.
    for (const auto& key : keys) map.insert_or_assign(key, key == metric ? value : 1.0f);
    return map;
}

// ---- building --------------------------------------------------------------------------------

// Key i holds 10 + i, so a field wired to the wrong key shows.
MetricMap numbered_map(const std::vector<std::string>& keys) {
    MetricMap map;
    float value = 10.0f;
    // The post-increment hands out the current number first: key 0 gets 10, key 1 gets 11, and the
    // eighth key gets 17.
    for (const auto& key : keys) map.insert_or_assign(key, value++);
    // An extra key must neither stop the build nor end up in a field; -1 lies outside the numbered
    // range, so it would stand out.
    map.insert_or_assign("Unrelated", -1.0f);
    return map;
}

TEST(PerformanceReportBuild, classification_fields_come_from_their_keys) {
    const auto report = BinaryClassificationReport::from_metric_map(numbered_map(kBinaryKeys));
    ASSERT_TRUE(report.has_value());
    // Exact comparison works because small whole numbers are represented exactly in float.
    EXPECT_EQ(report->balanced_accuracy, 10.0f);
    EXPECT_EQ(report->precision_positive, 11.0f);
    EXPECT_EQ(report->precision_negative, 12.0f);
    EXPECT_EQ(report->recall_positive, 13.0f);
    EXPECT_EQ(report->recall_negative, 14.0f);
    EXPECT_EQ(report->accuracy, 15.0f);
    EXPECT_EQ(report->f1_score, 16.0f);
}

TEST(PerformanceReportBuild, logistic_fields_come_from_their_keys) {
    const auto report = LogisticRegressionReport::from_metric_map(numbered_map(kLogisticKeys));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->balanced_accuracy, 10.0f);
    EXPECT_EQ(report->accuracy, 15.0f);
    EXPECT_EQ(report->f1_score, 16.0f);
    // LogLoss is the last of the eight logistic keys, index 7, hence 10 + 7.
    EXPECT_EQ(report->log_loss, 17.0f);
}

TEST(PerformanceReportBuild, regression_fields_come_from_their_keys) {
    const auto report = LinearRegressionReport::from_metric_map(numbered_map(kLinearKeys));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->root_mean_squared_error, 10.0f);
    EXPECT_EQ(report->mean_squared_error, 11.0f);
    EXPECT_EQ(report->mean_absolute_error, 12.0f);
    EXPECT_EQ(report->r_squared, 13.0f);
    EXPECT_EQ(report->max_error, 14.0f);
    EXPECT_EQ(report->mean_squared_log_error, 15.0f);
    EXPECT_EQ(report->root_mean_squared_log_error, 16.0f);
    EXPECT_EQ(report->mean_absolute_percentage_error, 17.0f);
}

// Folds the outcome of building into one comparable value: the error message, or nullopt when the
// report was built. Each branch needs its own local because the three from_metric_map calls yield
// different types, and error() is read only after the check that there is no report.
std::optional<std::string> build_error(Kind kind, const MetricMap& map) {
    switch (kind) {
        case Kind::binary: {
            auto report = BinaryClassificationReport::from_metric_map(map);
            if (!report) return report.error().message;
            return std::nullopt;
        }
        case Kind::logistic: {
            auto report = LogisticRegressionReport::from_metric_map(map);
            if (!report) return report.error().message;
            return std::nullopt;
        }
        case Kind::linear: {
            auto report = LinearRegressionReport::from_metric_map(map);
            if (!report) return report.error().message;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

class PerformanceReportMissingKeyTest : public ::testing::TestWithParam<Kind> {};

TEST_P(PerformanceReportMissingKeyTest, any_missing_key_is_an_invalid_regression_report) {
    const auto& keys = keys_for(GetParam());
    // Leaves out one key per round while the rest stay valid, so a field whose absence went
    // unnoticed would fail in its own round. The dropped key is streamed into the failure text to
    // tell the rounds apart.
    for (const auto& dropped : keys) {
        MetricMap map;
        for (const auto& key : keys) {
            if (key != dropped) map.insert_or_assign(key, 1.0f);
        }
        EXPECT_EQ(build_error(GetParam(), map), std::optional<std::string>("Invalid regression report")) << dropped;
    }
    // The message is the same with nothing in the map, and it says "regression" for the binary
    // kind too.
    EXPECT_EQ(build_error(GetParam(), MetricMap{}), std::optional<std::string>("Invalid regression report"));
}

TEST_P(PerformanceReportMissingKeyTest, keys_match_case_sensitively) {
    // Takes a copy, because the next line edits a key and the shared list is const.
    auto keys = keys_for(GetParam());
    // Lowers the first letter by adding 32: 'B' (66) becomes 'b' (98), giving "balancedAccuracy".
    // The sum is an int, hence the cast. The other keys stay correct, so the changed case alone
    // must cause the failure.
    keys.front()[0] = static_cast<char>(keys.front()[0] + ('a' - 'A'));
    EXPECT_EQ(build_error(GetParam(), report_map(keys)), std::optional<std::string>("Invalid regression report"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PerformanceReportMissingKeyTest,
                         ::testing::Values(Kind::binary, Kind::logistic, Kind::linear));

// The logistic keys are the binary ones plus LogLoss, so the surplus is harmless in one direction
// and the gap is an error in the other.
TEST(PerformanceReportBuild, binary_report_ignores_extra_keys_and_logistic_needs_log_loss) {
    EXPECT_EQ(build_error(Kind::binary, report_map(kLogisticKeys)), std::nullopt);
    EXPECT_EQ(build_error(Kind::logistic, report_map(kBinaryKeys)),
              std::optional<std::string>("Invalid regression report"));
}

// ---- comparing one metric ----------------------------------------------------------------------

struct CompareCase {
    std::string name;
    Kind kind;
    // Used three ways: as the key set in both maps, as the name turned into a selector, and as the
    // key looked up in the failures. It must therefore be a name that belongs to the kind.
    std::string metric;
    // A fraction of the baseline's magnitude, not an absolute distance: 0.5 with a baseline of 2
    // allows a rise of 1, up to 3.
    float threshold;
    float baseline;
    float latest;
    std::optional<std::string> message;  // nullopt: the metric passes
};

// GoogleTest finds this overload through the namespace of the argument and prints the case name;
// without it, a struct that has no stream operator is shown as raw bytes.
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

// Compares reports that differ only in `metric`, selecting just that metric.
Expected<FailureReport> compare_single(const CompareCase& c) {
    const auto& keys = keys_for(c.kind);
    const MetricMap baseline = report_map(keys, c.metric, c.baseline);
    // All other metrics are 1 in both maps, so a difference can come from the chosen metric alone.
    const MetricMap latest = report_map(keys, c.metric, c.latest);
    const std::vector<std::string> names{c.metric};
    // Linear is handled first because its names map to a different selector type, so one selection
    // variable could not serve all kinds.
    if (c.kind == Kind::linear) {
        const auto selection = map_string_to_linear_metric(names);
        // The linear and logistic comparisons return a plain FailureReport, which converts here
        // into a successful Expected. The reports are temporaries that live until the full return
        // expression has been evaluated. Selection and reports are dereferenced without a check,
        // so a case must name a metric valid for its kind.
        return LinearRegressionReport::from_metric_map(latest)->compare_to_baseline(
            *selection, *LinearRegressionReport::from_metric_map(baseline), c.threshold);
    }
    // Binary and logistic share this mapping. It accepts LogLoss, which only the logistic report
    // can compare.
    const auto selection = map_string_to_bin_metric(names);
    if (c.kind == Kind::logistic) {
        return LogisticRegressionReport::from_metric_map(latest)->compare_to_baseline(
            *selection, *LogisticRegressionReport::from_metric_map(baseline), c.threshold);
    }
    // This comparison already returns an Expected, since a binary report can reject a selector.
    return BinaryClassificationReport::from_metric_map(latest)->compare_to_baseline(
        *selection, *BinaryClassificationReport::from_metric_map(baseline), c.threshold);
}

class PerformanceCompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(PerformanceCompareTest, fails_only_beyond_the_allowance) {
    const auto& c = GetParam();
    const auto failures = compare_single(c);
    // Separates a refused comparison from a failing metric: the cases in this table must all be
    // comparable, whether or not they pass.
    ASSERT_TRUE(failures.has_value()) << failures.error().message;
    if (!c.message) {
        EXPECT_TRUE(failures->empty());
        return;
    }
    // Exactly one entry shows that metrics outside the selection are not reported.
    ASSERT_EQ(failures->size(), 1u);
    const std::string* message = failures->find(c.metric);
    // find gives a null pointer for an absent key, so the test has to stop here before
    // dereferencing it.
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(*message, *c.message);
}

// The number in a message is the full distance from the baseline, not the part beyond the
// allowance. In accuracy_halved the limit is 1 - 0.25 = 0.75, and a latest value of 0.5 reports
// 0.5, not 0.25. Landing exactly on the limit passes. For a baseline of -10 and threshold 0.1 the
// rising limit is -9, so -8.5 fails by 1.5; multiplying by 1.1 would put the limit at -11 and fail
// a report equal to its baseline. Infinity exceeds any finite limit, while comparisons with NaN
// are false, so no failure is recorded.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerformanceCompareTest,
    ::testing::Values(
        CompareCase{"accuracy_halved", Kind::binary, "Accuracy", 0.25f, 1.0f, 0.5f, "Below threshold by 0.5"},
        CompareCase{"max_error_doubled", Kind::linear, "MaxError", 0.5f, 2.0f, 4.0f, "Exceeded threshold by 2"},
        CompareCase{"exact_boundary_passes", Kind::binary, "Accuracy", 0.25f, 1.0f, 0.75f, std::nullopt},
        CompareCase{"regression_boundary_passes", Kind::linear, "MaxError", 0.5f, 2.0f, 3.0f, std::nullopt},
        // k * B = 0.9f * 0.9f = 0.80999994 in float.
        CompareCase{"float_tenth_allows_0_81", Kind::binary, "Accuracy", 0.1f, 0.9f, 0.81f, std::nullopt},
        CompareCase{"float_tenth_rejects_0_8", Kind::binary, "Accuracy", 0.1f, 0.9f, 0.8f,
                    "Below threshold by 0.099999964"},
        CompareCase{"logistic_reads_the_shared_fields", Kind::logistic, "F1Score", 0.1f, 0.9f, 0.8f,
                    "Below threshold by 0.099999964"},
        CompareCase{"zero_against_zero_passes", Kind::binary, "RecallPositive", 0.1f, 0.0f, 0.0f, std::nullopt},
        CompareCase{"zero_against_zero_passes_regression", Kind::linear, "RSquared", 0.1f, 0.0f, 0.0f, std::nullopt},
        CompareCase{"negative_latest_below_zero_baseline_fails", Kind::binary, "PrecisionNegative", 0.1f, 0.0f,
                    -0.25f, "Below threshold by 0.25"},
        // Every regression value fails when it rises, RSquared included.
        CompareCase{"falling_r_squared_passes", Kind::linear, "RSquared", 0.1f, 0.9f, 0.1f, std::nullopt},
        CompareCase{"rising_r_squared_fails", Kind::linear, "RSquared", 0.1f, 0.5f, 0.9f,
                    "Exceeded threshold by 0.39999998"},
        // LogLoss is smaller-is-better: it fails when it rises, beside scores that fail when they fall.
        CompareCase{"rising_log_loss_fails", Kind::logistic, "LogLoss", 0.1f, 0.3f, 0.7f,
                    "Exceeded threshold by 0.39999998"},
        CompareCase{"falling_log_loss_passes", Kind::logistic, "LogLoss", 0.1f, 0.7f, 0.3f, std::nullopt},
        CompareCase{"log_loss_boundary_passes", Kind::logistic, "LogLoss", 0.25f, 1.0f, 1.25f, std::nullopt},
        CompareCase{"log_loss_past_allowance_fails", Kind::logistic, "LogLoss", 0.25f, 1.0f, 1.5f,
                    "Exceeded threshold by 0.5"},
        CompareCase{"infinite_log_loss_fails", Kind::logistic, "LogLoss", 0.1f, 0.3f, kInf,
                    "Exceeded threshold by inf"},
        CompareCase{"nan_log_loss_passes", Kind::logistic, "LogLoss", 0.1f, 0.3f, kNaN, std::nullopt},
        CompareCase{"logistic_accuracy_still_fails_when_falling", Kind::logistic, "Accuracy", 0.1f, 0.9f, 0.8f,
                    "Below threshold by 0.099999964"},
        CompareCase{"logistic_accuracy_still_passes_when_rising", Kind::logistic, "Accuracy", 0.1f, 0.3f, 0.7f,
                    std::nullopt},
        CompareCase{"infinite_regression_latest_fails", Kind::linear, "MeanSquaredLogError", 0.1f, 1.0f, kInf,
                    "Exceeded threshold by inf"},
        // A NaN on either side never fails.
        CompareCase{"nan_latest_passes_classification", Kind::binary, "Accuracy", 0.1f, 0.9f, kNaN, std::nullopt},
        CompareCase{"nan_baseline_passes_classification", Kind::binary, "Accuracy", 0.1f, kNaN, -5.0f,
                    std::nullopt},
        CompareCase{"nan_latest_passes_regression", Kind::linear, "MaxError", 0.1f, 1.0f, kNaN, std::nullopt},
        CompareCase{"nan_baseline_passes_regression", Kind::linear, "MaxError", 0.1f, kNaN, 100.0f, std::nullopt},
        CompareCase{"nan_threshold_passes", Kind::linear, "MaxError", kNaN, 1.0f, 100.0f, std::nullopt},
        // Negative baselines: the allowance still lies on the passing side of B, so a report
        // equal to its baseline passes and the boundary is |B| * threshold away.
        CompareCase{"negative_mape_equal_to_baseline_passes", Kind::linear, "MeanAbsolutePercentageError", 0.1f,
                    -17.261904f, -17.261904f, std::nullopt},
        CompareCase{"negative_regression_boundary_passes", Kind::linear, "MeanAbsolutePercentageError", 0.1f,
                    -10.0f, -9.0f, std::nullopt},
        CompareCase{"negative_regression_rising_past_allowance_fails", Kind::linear, "MeanAbsolutePercentageError",
                    0.1f, -10.0f, -8.5f, "Exceeded threshold by 1.5"},
        CompareCase{"negative_regression_falling_passes", Kind::linear, "MeanAbsolutePercentageError", 0.1f, -10.0f,
                    -30.0f, std::nullopt},
        CompareCase{"negative_classification_equal_to_baseline_passes", Kind::binary, "Accuracy", 0.1f, -1.0f,
                    -1.0f, std::nullopt},
        CompareCase{"negative_classification_boundary_passes", Kind::binary, "Accuracy", 0.25f, -1.0f, -1.25f,
                    std::nullopt},
        CompareCase{"negative_classification_falling_past_allowance_fails", Kind::binary, "Accuracy", 0.25f, -1.0f,
                    -1.5f, "Below threshold by 0.5"},
        CompareCase{"negative_log_loss_equal_to_baseline_passes", Kind::logistic, "LogLoss", 0.1f, -0.5f, -0.5f,
                    std::nullopt},
        CompareCase{"negative_log_loss_boundary_passes", Kind::logistic, "LogLoss", 0.25f, -1.0f, -0.75f,
                    std::nullopt},
        CompareCase{"negative_log_loss_rising_past_allowance_fails", Kind::logistic, "LogLoss", 0.25f, -1.0f,
                    -0.5f, "Exceeded threshold by 0.5"},
        CompareCase{"negative_log_loss_falling_passes", Kind::logistic, "LogLoss", 0.25f, -1.0f, -2.0f,
                    std::nullopt},
        // -0 is not below zero: the factor as written, and k * -0 = -0 either way.
        CompareCase{"negative_zero_baseline_behaves_as_zero", Kind::binary, "Accuracy", 0.1f, -0.0f, -0.25f,
                    "Below threshold by 0.25"}),
    [](const auto& info) { return info.param.name; });

// ---- whole selections ----------------------------------------------------------------------------

TEST(PerformanceCompare, empty_selection_gives_empty_report) {
    const auto baseline = LinearRegressionReport::from_metric_map(report_map(kLinearKeys));
    // MaxError rises from 1 to 50 and would fail if selected, so the empty result comes from the
    // selection and not from matching reports.
    const auto latest = LinearRegressionReport::from_metric_map(report_map(kLinearKeys, "MaxError", 50.0f));
    EXPECT_TRUE(latest->compare_to_baseline({}, *baseline, 0.1f).empty());
}

TEST(PerformanceCompare, repeated_selector_writes_one_entry) {
    const auto baseline = LogisticRegressionReport::from_metric_map(report_map(kLogisticKeys));
    const auto latest = LogisticRegressionReport::from_metric_map(report_map(kLogisticKeys, "Accuracy", 0.5f));
    // Both visits find the same failure. Entries are keyed by metric name, so the second cannot
    // add another line.
    const std::vector<BinaryClassificationMetric> selection{BinaryClassificationMetric::Accuracy,
                                                            BinaryClassificationMetric::Accuracy};
    const FailureReport failures = latest->compare_to_baseline(selection, *baseline, 0.1f);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(*failures.find("Accuracy"), "Below threshold by 0.5");
}

TEST(PerformanceCompare, each_failing_metric_gets_its_own_entry) {
    MetricMap latest_map = report_map(kLinearKeys, "RSquared", 2.0f);
    // Overwrites the 1 that report_map stored, leaving two metrics off the baseline.
    latest_map.insert_or_assign("MaxError", 3.0f);
    const auto baseline = LinearRegressionReport::from_metric_map(report_map(kLinearKeys));
    const auto latest = LinearRegressionReport::from_metric_map(latest_map);
    // With threshold 0.1 the limit is about 1.1 for all eight metrics. RSquared at 2 and MaxError
    // at 3 pass it by distances of 1 and 2 from the baseline, and the six metrics left at 1 stay
    // out of the report.
    const FailureReport failures = latest->compare_to_baseline(full_linear_regression_selection(), *baseline, 0.1f);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(*failures.find("RSquared"), "Exceeded threshold by 1");
    EXPECT_EQ(*failures.find("MaxError"), "Exceeded threshold by 2");
}

TEST(PerformanceCompare, log_loss_on_a_binary_report_discards_earlier_failures) {
    const auto baseline = BinaryClassificationReport::from_metric_map(report_map(kBinaryKeys));
    // Accuracy drops from 1 to 0.1, a failure by itself, so the first selection has something to
    // record before it reaches LogLoss.
    const auto latest = BinaryClassificationReport::from_metric_map(report_map(kBinaryKeys, "Accuracy", 0.1f));
    for (const auto& selection : std::vector<std::vector<BinaryClassificationMetric>>{
             {BinaryClassificationMetric::Accuracy, BinaryClassificationMetric::LogLoss},
             {BinaryClassificationMetric::LogLoss}}) {
        const auto failures = latest->compare_to_baseline(selection, *baseline, 0.1f);
        // A selector the binary report cannot serve turns the whole result into an error, so
        // callers get no partial failure list. The second selection shows that this does not
        // depend on an earlier failure.
        ASSERT_FALSE(failures.has_value());
        EXPECT_EQ(failures.error().message, "LogLoss is not valid for Binary Classification");
    }
}

TEST(PerformanceFailureMessages, later_update_replaces_the_message) {
    FailureReport failures;
    update_failure_report_below(failures, "Accuracy", 0.5f);
    // Such a small value must appear in plain decimal notation, neither as 1e-07 nor rounded to
    // 0.000000 as std::to_string would give.
    update_failure_report_above(failures, "MaxError", 1e-7f);
    EXPECT_EQ(*failures.find("Accuracy"), "Below threshold by 0.5");
    EXPECT_EQ(*failures.find("MaxError"), "Exceeded threshold by 0.0000001");
    // Both update functions write to the same map under the metric name, so the last call wins
    // whatever its direction, and the size stays at 2.
    update_failure_report_above(failures, "Accuracy", 2.0f);
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_EQ(*failures.find("Accuracy"), "Exceeded threshold by 2");
}

// ---- names to selectors ----------------------------------------------------------------------------

TEST(PerformanceMetricNames, every_field_name_maps_to_its_selector_in_order) {
    // The logistic list is used because it includes LogLoss, so all eight selectors of the shared
    // type are covered.
    const auto binary = map_string_to_bin_metric(kLogisticKeys);
    ASSERT_TRUE(binary.has_value());
    EXPECT_EQ(*binary, full_logistic_regression_selection());
    // Ties the numeric value of each selector to its place in the list; reordering the enumerators
    // breaks this even if names still map correctly.
    for (std::size_t i = 0; i < binary->size(); ++i) EXPECT_EQ(static_cast<std::size_t>((*binary)[i]), i);

    const auto linear = map_string_to_linear_metric(kLinearKeys);
    ASSERT_TRUE(linear.has_value());
    EXPECT_EQ(*linear, full_linear_regression_selection());
    for (std::size_t i = 0; i < linear->size(); ++i) EXPECT_EQ(static_cast<std::size_t>((*linear)[i]), i);
}

// The full binary selection has to end at F1Score: with LogLoss in it, comparing binary reports
// would return an error instead of a failure report.
TEST(PerformanceMetricNames, full_binary_selection_leaves_out_log_loss) {
    const auto binary = full_binary_classification_selection();
    ASSERT_EQ(binary.size(), 7u);
    EXPECT_EQ(binary.back(), BinaryClassificationMetric::F1Score);
    EXPECT_EQ(full_logistic_regression_selection().back(), BinaryClassificationMetric::LogLoss);
    EXPECT_EQ(full_linear_regression_selection().size(), 8u);
}

TEST(PerformanceMetricNames, keeps_order_and_repeats) {
    // LogLoss comes before Accuracy here, against the enumerator order, and appears twice, so
    // sorting or removing duplicates would show.
    const auto selection = map_string_to_bin_metric(std::vector<std::string>{"LogLoss", "Accuracy", "LogLoss"});
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(*selection, (std::vector<BinaryClassificationMetric>{BinaryClassificationMetric::LogLoss,
                                                                   BinaryClassificationMetric::Accuracy,
                                                                   BinaryClassificationMetric::LogLoss}));
    // No names give a valid empty selection, not an error.
    EXPECT_TRUE(map_string_to_linear_metric(std::vector<std::string>{})->empty());
}

struct BadNamesCase {
    std::string name;
    // Picks the mapping to call: true for the linear names, false for those shared by binary and
    // logistic.
    bool linear;
    std::vector<std::string> names;
};

void PrintTo(const BadNamesCase& c, std::ostream* os) { *os << c.name; }

class PerformanceBadNamesTest : public ::testing::TestWithParam<BadNamesCase> {};

TEST_P(PerformanceBadNamesTest, one_unknown_name_fails_the_whole_mapping) {
    const auto& c = GetParam();
    // error() is read without checking for success first, so a case in this table must contain at
    // least one name that its mapping rejects.
    const std::string message = c.linear ? map_string_to_linear_metric(c.names).error().message
                                         : map_string_to_bin_metric(c.names).error().message;
    EXPECT_EQ(message, "Invalid metric name");
}

// The first two cases put a valid name ahead of one that belongs to the other mapping, so an
// accepted start does not rescue the list. The others show that a name must match in full: letter
// case counts, spaces are not trimmed, and "MeanSquared" is not completed to "MeanSquaredError".
// The case name becomes the test suffix, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerformanceBadNamesTest,
    ::testing::Values(BadNamesCase{"classification_name_for_regression", true, {"RSquared", "Accuracy"}},
                      BadNamesCase{"regression_name_for_classification", false, {"Accuracy", "RSquared"}},
                      BadNamesCase{"lower_case", false, {"accuracy"}},
                      BadNamesCase{"leading_space", false, {" Accuracy"}},
                      BadNamesCase{"trailing_space", true, {"MaxError "}},
                      BadNamesCase{"prefix_only", true, {"MeanSquared"}},
                      BadNamesCase{"empty_name", false, {""}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane
