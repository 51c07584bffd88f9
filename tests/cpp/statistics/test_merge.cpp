// Statistics gathered over row ranges and merged, for every analysis family: counts give the
// one-call result bit for bit, float totals the exact sums rounded once, whatever the split; an
// empty side leaves the other unchanged, walk included; records that cannot combine are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "../analyses/metric_expectations.hpp"
#include "core/analyses/one_call.hpp"

namespace quorvane {
namespace {

using testing_support::same_float;

// Boundaries 0 = c0 <= c1 <= ... <= ck = rows of consecutive row ranges.
using Cuts = std::vector<std::size_t>;

// Returns a view, so the vector must outlive it, and i + 1 must be a valid index into cuts. For
// cuts {0, 2, 2, 5}, i = 1 gives an empty range and i = 2 gives rows 2 to 4.
template <class T>
std::span<const T> range_of(const std::vector<T>& values, const Cuts& cuts, std::size_t i) {
    return std::span<const T>(values).subspan(cuts[i], cuts[i + 1] - cuts[i]);
}

// Gathers each range with gather(i), merges them in row order.
template <class Statistics, class Gather>
Statistics gather_and_merge(const Cuts& cuts, Gather gather) {
    // Needs at least two cuts, since range 0 is gathered unconditionally and seeds the result. It
    // may itself be empty, which makes the next merge one with an empty left side.
    Statistics merged = gather(0);
    for (std::size_t i = 1; i + 1 < cuts.size(); ++i) {
        auto next = merge(merged, gather(i));
        // The streamed text is evaluated only when the expectation fails, so error() is not read
        // on a successful merge. After a refusal the loop keeps the last good value; the test has
        // already been marked as failed.
        EXPECT_TRUE(next.has_value()) << next.error().message;
        if (next.has_value()) merged = *next;
    }
    return merged;
}

// The three results the promise compares: merged ranges, the one-call analysis, and the exact
// definition (the whole range gathered with exact sums only, then finalised).
struct Results {
    // All three are Expected, because an analysis can reject its input; the versions must then
    // fail with the same message.
    Expected<MetricMap> merged;
    Expected<MetricMap> one_call;
    Expected<MetricMap> exact;
};

// Each value is one of the choices or a uniform draw from low to high, all with equal probability.
// The extra index, choices.size(), stands for the uniform draw: with three choices each outcome
// has probability 1/4. Without choices the values are all uniform and no index is drawn.
std::vector<float> random_floats(std::mt19937& random, std::size_t rows, const std::vector<float>& choices,
                                 float low, float high) {
    std::uniform_real_distribution<float> uniform(low, high);
    std::uniform_int_distribution<std::size_t> pick(0, choices.size());
    std::vector<float> values(rows);
    for (float& value : values) {
        const std::size_t choice = choices.empty() ? 0 : pick(random);
        value = choice < choices.size() ? choices[choice] : uniform(random);
    }
    return values;
}

// Gives 1 with probability p_one and 0 otherwise, independently for each row.
LabelVector random_labels(std::mt19937& random, std::size_t rows, double p_one) {
    std::bernoulli_distribution coin(p_one);
    LabelVector labels(rows);
    for (auto& label : labels) label = coin(random) ? 1 : 0;
    return labels;
}

// Regression needs two passes: the spread is measured around the truth mean, which is known only
// once the first pass has been merged.
Results regression_family(std::mt19937& random, std::size_t rows, const Cuts& cuts) {
    const std::vector<float> pred = random_floats(random, rows, {}, 0.0f, 10.0f);
    const std::vector<float> truth = random_floats(random, rows, {}, 0.0f, 10.0f);
    const auto merged = gather_and_merge<RegressionStatistics>(cuts, [&](std::size_t i) {
        return gather_regression<Totals::both>(range_of(pred, cuts, i), range_of(truth, cuts, i));
    });
    // Taken from the merged statistics and shared by all ranges. A mean computed per range would
    // make the spreads impossible to merge.
    const float mean = merged.truth_mean();
    const auto spread = gather_and_merge<RegressionSpread>(cuts, [&](std::size_t i) {
        return gather_regression_spread<Totals::both>(range_of(truth, cuts, i), mean);
    });
    // The exact reference also runs both passes and centres its spread on its own mean, so it
    // borrows nothing from the merged result.
    const auto exact = gather_regression<Totals::exact>(pred, truth);
    return {regression_metrics(merged, spread), regression_analysis(pred, truth),
            regression_metrics(exact, gather_regression_spread<Totals::exact>(truth, exact.truth_mean()))};
}

// The flag selects the gatherer at compile time: logistic regression with a cut-off of 0.5, or
// plain classes. It is also passed on as a run-time argument when the metrics are finalised.
template <bool kProbabilities>
Results classification_family(const std::vector<float>& pred, const std::vector<float>& truth, const Cuts& cuts) {
    // The kind of totals is a template argument of the gatherers, so it arrives as an
    // integral_constant whose type carries the value. A plain Totals parameter could not be used
    // as a template argument inside the lambda.
    const auto gather = [](auto kept, const auto& p, const auto& t) {
        if constexpr (kProbabilities) {
            return gather_logistic_regression<decltype(kept)::value>(p, t, 0.5f);
        } else {
            return gather_classification<decltype(kept)::value>(p, t);
        }
    };
    const auto merged = gather_and_merge<ClassificationStatistics>(cuts, [&](std::size_t i) {
        return gather(std::integral_constant<Totals, Totals::both>{}, range_of(pred, cuts, i), range_of(truth, cuts, i));
    });
    const auto exact = gather(std::integral_constant<Totals, Totals::exact>{}, pred, truth);
    return {classification_metrics(merged, kProbabilities),
            kProbabilities ? logistic_regression_analysis(pred, truth, 0.5f) : classification_analysis(pred, truth),
            classification_metrics(exact, kProbabilities)};
}

// The label gatherers take Totals as an ordinary argument, so no compile-time wrapper is needed
// here. Labels are drawn with different rates for the two columns, 0.3 and 0.6.
Results pre_training_family(std::mt19937& random, std::size_t rows, const Cuts& cuts) {
    const LabelVector feature = random_labels(random, rows, 0.3);
    const LabelVector truth = random_labels(random, rows, 0.6);
    const auto merged = gather_and_merge<PreTrainingStatistics>(cuts, [&](std::size_t i) {
        return gather_pre_training(range_of(feature, cuts, i), range_of(truth, cuts, i), Totals::both);
    });
    return {pre_training_bias(merged), data_bias_analysis(feature, truth),
            pre_training_bias(gather_pre_training(feature, truth, Totals::exact))};
}

// The three columns are drawn independently and cut at the same rows, so row i of every range
// still refers to one record.
Results post_training_family(std::mt19937& random, std::size_t rows, const Cuts& cuts) {
    const LabelVector feature = random_labels(random, rows, 0.3);
    const LabelVector truth = random_labels(random, rows, 0.6);
    const LabelVector prediction = random_labels(random, rows, 0.5);
    const auto merged = gather_and_merge<PostTrainingStatistics>(cuts, [&](std::size_t i) {
        return gather_post_training(range_of(feature, cuts, i), range_of(truth, cuts, i),
                                    range_of(prediction, cuts, i), Totals::both);
    });
    return {post_training_bias(merged), model_bias_analysis(feature, truth, prediction),
            post_training_bias(gather_post_training(feature, truth, prediction, Totals::exact))};
}

// One analysis with its input generator. run draws its own data from the shared generator and
// returns the three results for the given cuts. A key missing from float_total_keys is held to the
// stricter rule of equality with the one-call result.
struct Family {
    std::string name;
    std::function<Results(std::mt19937&, std::size_t, const Cuts&)> run;
    std::set<std::string> float_total_keys;  // finalised from float totals; every other key from counts
};

// GoogleTest finds this by argument-dependent lookup and prints the name when a case fails.
void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

// Keys excused from matching the one-call result when classes take values other than 0 and 1. They
// must still match the exact definition.
const std::set<std::string> kClassesFromValues{"BalancedAccuracy", "PrecisionPositive", "PrecisionNegative",
                                               "RecallPositive",   "RecallNegative",    "F1Score"};

// Random cut points, with at least one empty range and one one-row range when there are rows.
Cuts random_cuts(std::mt19937& random, std::size_t rows) {
    // Both ends are included, so a cut may fall on 0 or on rows and add an empty range at the
    // edge.
    std::uniform_int_distribution<std::size_t> point(0, rows);
    std::uniform_int_distribution<int> count(0, 5);
    Cuts cuts{0, rows};
    for (int i = count(random); i > 0; --i) cuts.push_back(point(random));
    if (rows > 0) {
        // The remainder maps a draw of rows to 0, keeping at + 1 within bounds. With rows = 5 and
        // at = 3, and no other cuts, the sorted result is 0, 3, 3, 4, 5: ranges of 3, 0, 1 and 1
        // rows.
        const std::size_t at = point(random) % rows;
        cuts.insert(cuts.end(), {at, at, at + 1});
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

class MergedStatistics : public ::testing::TestWithParam<Family> {};

TEST_P(MergedStatistics, CountsGiveTheOneCallResultAndFloatTotalsTheExactSums) {
    const Family& family = GetParam();
    // The fixed seed makes each family repeat the same sequence of trials, so a failing trial
    // number can be reproduced with the same standard library.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::size_t> size(0, 3000);
    for (int trial = 0; trial < 60; ++trial) {
        // The first three trials force 0, 1 and 2 rows, sizes that a draw from 0 to 3000 would
        // seldom produce.
        const std::size_t rows = trial < 3 ? static_cast<std::size_t>(trial) : size(random);
        const Cuts cuts = random_cuts(random, rows);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(rows) + " rows in " +
                     std::to_string(cuts.size() - 1) + " ranges");
        const Results results = family.run(random, rows, cuts);
        // Agreement on success comes first, since the code below either reads the errors or
        // dereferences the maps.
        ASSERT_EQ(results.merged.has_value(), results.one_call.has_value());
        ASSERT_EQ(results.merged.has_value(), results.exact.has_value());
        if (!results.merged) {
            EXPECT_EQ(results.merged.error().message, results.one_call.error().message);
            EXPECT_EQ(results.merged.error().message, results.exact.error().message);
            continue;
        }
        // Rows in one range only: that range's statistics stand unchanged, walks included.
        const bool one_range = std::count_if(cuts.begin() + 1, cuts.end() - 1,
                                             [&](std::size_t cut) { return cut != 0 && cut != rows; }) == 0;
        // Equal key sets also guarantee that the lookup in one_call finds an entry for each key of
        // the merged map.
        ASSERT_EQ(testing_support::keys_of(*results.merged), testing_support::keys_of(*results.one_call));
        for (const auto& [key, value] : *results.merged) {
            const float one_call = *results.one_call->find(key);
            const float exact = *results.exact->find(key);
            // Count-based keys must match the one-call result for any split. Float totals must do
            // so only when a single range holds the rows, as the walk is then kept.
            if (one_range || family.float_total_keys.count(key) == 0) {
                EXPECT_TRUE(same_float(value, one_call)) << key << ": " << value << " vs one call " << one_call;
            }
            // Once rows are split, all keys must equal the exact definition. For a single range
            // the kept walk may round differently from the exact sum, so this comparison is left
            // out.
            if (!one_range) {
                EXPECT_TRUE(same_float(value, exact)) << key << ": " << value << " vs exact " << exact;
            }
        }
    }
}

// The set in each entry decides which comparison a key gets. An empty set demands that every
// metric of that family match the one-call result bit for bit, however the rows are split.
INSTANTIATE_TEST_SUITE_P(
    Families, MergedStatistics,
    ::testing::Values(
        Family{"Regression", regression_family,
               {"RootMeanSquaredError", "MeanSquaredError", "MeanAbsoluteError", "RSquared", "MeanSquaredLogError",
                "RootMeanSquaredLogError", "MeanAbsolutePercentageError"}},
        Family{"ClassesZeroOne",
               [](std::mt19937& random, std::size_t rows, const Cuts& cuts) {
                   // With both bounds at 0 the uniform draw also yields 0, so about one value in
                   // three is 1 and the rest are 0.
                   return classification_family<false>(random_floats(random, rows, {0.0f, 1.0f}, 0.0f, 0.0f),
                                                       random_floats(random, rows, {0.0f, 1.0f}, 0.0f, 0.0f), cuts);
               },
               {}},
        // Sums of raw class values that are not 0 or 1 (a uniform draw among them) are float totals.
        Family{"ClassesOfOtherValues",
               [](std::mt19937& random, std::size_t rows, const Cuts& cuts) {
                   // About a quarter of the values are uniform draws from -1 to 3, which brings in
                   // fractional and negative classes beside 0, 1 and 2.
                   return classification_family<false>(random_floats(random, rows, {0.0f, 1.0f, 2.0f}, -1.0f, 3.0f),
                                                       random_floats(random, rows, {0.0f, 1.0f, 2.0f}, -1.0f, 3.0f),
                                                       cuts);
               },
               kClassesFromValues},
        Family{"LogisticRegression",
               [](std::mt19937& random, std::size_t rows, const Cuts& cuts) {
                   // The bounds keep predictions away from 0 and 1, where a logarithm of p or 1 -
                   // p would be infinite.
                   return classification_family<true>(random_floats(random, rows, {}, 0.001f, 0.999f),
                                                      random_floats(random, rows, {0.0f, 1.0f}, 0.0f, 0.0f), cuts);
               },
               {"LogLoss"}},
        Family{"PreTraining", pre_training_family, {}},
        Family{"PostTraining", post_training_family, {"GeneralizedEntropy"}}),
    [](const auto& info) { return info.param.name; });

// ---- empty sides and refusals ------------------------------------------------------------------

// Float terms whose walk and exact sum differ: a merge that dropped the walk would show.
const std::vector<float> kPred{0.1f, 0.7f, 0.3f, 0.9f, 0.2f, 0.6f, 0.4f};
// All the fixed columns hold seven rows, so they can be combined freely in the gather calls below.
const std::vector<float> kTruth{1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f};
const std::vector<float> kNoValues;
const LabelVector kFeature{1, 0, 1, 1, 0, 0, 1};
const LabelVector kPrediction{1, 1, 0, 1, 0, 1, 0};
const LabelVector kNoLabels;

// Merges in both orders and requires the outcome to finalise like the untouched statistics.
// finalise is supplied by the caller because each family turns its statistics into metrics
// differently. A failed ASSERT leaves only this helper, so the calling test continues with its
// next family.
template <class Statistics, class Finalise>
void expect_empty_sides_change_nothing(const Statistics& statistics, const Statistics& empty, Finalise finalise) {
    for (const auto& merged : {merge(empty, statistics), merge(statistics, empty)}) {
        ASSERT_TRUE(merged.has_value()) << merged.error().message;
        EXPECT_EQ(merged->range.rows, statistics.range.rows);
        // A merge that kept only the exact sums could still have the right row count; this flag
        // shows that the walk is still valid for all rows.
        EXPECT_TRUE(merged->range.walk_covers_rows);
        testing_support::expect_same_results(finalise(*merged), finalise(statistics));
    }
}

// Walk-only statistics too: with nothing to combine, no exact sums are needed.
TEST(MergeWithEmptyStatistics, EitherSideLeavesTheOtherUnchangedWalkIncluded) {
    for (const Totals kept : {Totals::walk, Totals::both}) {
        SCOPED_TRACE(static_cast<int>(kept));
        // The regression and logistic gatherers take the kind of totals as a template argument, so
        // a loop variable cannot select it and each kind has its own branch. The label gatherers
        // after the branches accept it at run time.
        if (kept == Totals::walk) {
            const auto regression = gather_regression<Totals::walk>(kPred, kTruth);
            const auto spread = gather_regression_spread<Totals::walk>(kTruth, regression.truth_mean());
            // The spread was centred on the original statistics' mean. Finalising the merged
            // statistics with it therefore also requires that merging leave truth_mean unchanged,
            // since a spread around another mean is refused.
            expect_empty_sides_change_nothing(regression, gather_regression<Totals::walk>(kNoValues, kNoValues),
                                              [&](const RegressionStatistics& s) { return regression_metrics(s, spread); });
            // The empty spread is centred on 0 and the real one on the mean of kTruth, 4/7.
            // Merging must still succeed, so the rule about equal means does not apply to an empty
            // side.
            expect_empty_sides_change_nothing(spread, gather_regression_spread<Totals::walk>(kNoValues, 0.0f),
                                              [&](const RegressionSpread& s) { return regression_metrics(regression, s); });
            expect_empty_sides_change_nothing(gather_logistic_regression<Totals::walk>(kPred, kTruth, 0.5f),
                                              gather_logistic_regression<Totals::walk>(kNoValues, kNoValues, 0.5f),
                                              [](const ClassificationStatistics& s) { return classification_metrics(s, true); });
        } else {
            const auto regression = gather_regression<Totals::both>(kPred, kTruth);
            const auto spread = gather_regression_spread<Totals::both>(kTruth, regression.truth_mean());
            expect_empty_sides_change_nothing(regression, gather_regression<Totals::both>(kNoValues, kNoValues),
                                              [&](const RegressionStatistics& s) { return regression_metrics(s, spread); });
            expect_empty_sides_change_nothing(gather_logistic_regression<Totals::both>(kPred, kTruth, 0.5f),
                                              gather_logistic_regression<Totals::both>(kNoValues, kNoValues, 0.5f),
                                              [](const ClassificationStatistics& s) { return classification_metrics(s, true); });
        }
        // The same seven truth values as kTruth, held as labels.
        const LabelVector truth{1, 0, 1, 1, 0, 1, 0};
        expect_empty_sides_change_nothing(gather_pre_training(kFeature, truth, kept),
                                          gather_pre_training(kNoLabels, kNoLabels, kept),
                                          [](const PreTrainingStatistics& s) { return pre_training_bias(s); });
        expect_empty_sides_change_nothing(gather_post_training(kFeature, truth, kPrediction, kept),
                                          gather_post_training(kNoLabels, kNoLabels, kNoLabels, kept),
                                          [](const PostTrainingStatistics& s) { return post_training_bias(s); });
    }
}

TEST(MergeRefused, StatisticsWithoutExactTotalsCannotCombine) {
    const auto walked = gather_classification<Totals::walk>(kPred, kTruth);
    const auto both = gather_classification<Totals::both>(kPred, kTruth);
    // A single side without exact totals is enough for refusal, whichever position it takes.
    for (const auto& merged : {merge(walked, both), merge(both, walked)}) {
        ASSERT_FALSE(merged.has_value());
        EXPECT_EQ(merged.error().message, "statistics gathered without exact totals cannot be merged");
    }
    const LabelVector truth{1, 0, 1, 1, 0, 1, 0};
    const auto merged = merge(gather_pre_training(kFeature, truth, Totals::walk),
                              gather_pre_training(kFeature, truth, Totals::both));
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().message, "statistics gathered without exact totals cannot be merged");
}

TEST(MergeRefused, SpreadsAroundDifferentMeansCannotCombine) {
    // Both spreads cover the same rows, so the mean is the only thing that differs and the only
    // possible reason for refusal.
    const auto left = gather_regression_spread<Totals::both>(kTruth, 0.5f);
    const auto right = gather_regression_spread<Totals::both>(kTruth, 0.25f);
    const auto merged = merge(left, right);
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().message, "spreads around different means cannot be merged");
    // nor finalise with statistics whose mean they were not gathered around
    const auto statistics = gather_regression<Totals::both>(kPred, kTruth);
    // The mean of kTruth is 4/7, about 0.571, while the spread was centred on 0.5, so the two do
    // not belong together.
    const auto metrics = regression_metrics(statistics, left);
    ASSERT_FALSE(metrics.has_value());
    EXPECT_EQ(metrics.error().message, "the spread was not gathered around these statistics' mean");
}

// Which label mode each column was read under is part of the statistics: ranges labelled
// differently count different things.
struct ModeCase {
    std::string name;
    int column;  // 0 feature, 1 ground truth, 2 prediction
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class MergeUnderDifferentModes : public ::testing::TestWithParam<ModeCase> {};

// The requires test lets one helper serve both kinds of statistics. For a type without
// prediction_mode, column 2 changes nothing.
template <class Statistics>
void set_mode(Statistics& statistics, int column, LabelMode mode) {
    if (column == 0) statistics.feature_mode = mode;
    if (column == 1) statistics.ground_truth_mode = mode;
    if constexpr (requires { statistics.prediction_mode; }) {
        if (column == 2) statistics.prediction_mode = mode;
    }
}

TEST_P(MergeUnderDifferentModes, IsRefusedUnlessASideIsEmpty) {
    const int column = GetParam().column;
    const LabelVector truth{1, 0, 1, 1, 0, 1, 0};
    // The parameters are taken by value, so setting modes alters copies local to the call. The
    // empty statistics get the mode that conflicts with left: a merge that compared modes before
    // looking for an empty side would be refused here.
    const auto refused = [&](auto left, auto right, auto empty) {
        set_mode(left, column, LabelMode::label);
        set_mode(right, column, LabelMode::threshold);
        set_mode(empty, column, LabelMode::threshold);
        for (const auto& merged : {merge(left, right), merge(right, left)}) {
            ASSERT_FALSE(merged.has_value());
            EXPECT_EQ(merged.error().message, "statistics gathered under different labelling modes cannot be merged");
        }
        const auto with_empty = merge(left, empty);
        ASSERT_TRUE(with_empty.has_value());
        // The result must carry the modes of the side that has rows, not those of the empty one.
        EXPECT_EQ(with_empty->feature_mode, left.feature_mode);
        EXPECT_EQ(with_empty->ground_truth_mode, left.ground_truth_mode);
    };
    // Pre-training statistics have no prediction column. For column 2 set_mode would leave both
    // sides alike, and the expected refusal would have no cause.
    if (column < 2) {
        refused(gather_pre_training(kFeature, truth, Totals::both), gather_pre_training(kFeature, truth, Totals::both),
                gather_pre_training(kNoLabels, kNoLabels, Totals::both));
    }
    refused(gather_post_training(kFeature, truth, kPrediction, Totals::both),
            gather_post_training(kFeature, truth, kPrediction, Totals::both),
            gather_post_training(kNoLabels, kNoLabels, kNoLabels, Totals::both));
}

INSTANTIATE_TEST_SUITE_P(Columns, MergeUnderDifferentModes,
                         ::testing::Values(ModeCase{"Feature", 0}, ModeCase{"GroundTruth", 1},
                                           ModeCase{"Prediction", 2}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane
