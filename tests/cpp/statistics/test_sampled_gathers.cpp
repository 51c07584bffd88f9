// Gathers with sampling groups against the plain definition: every row dealt one by one to
// sampling_group(row) and added there. Sizes cross the blocks of 32 rows, the kernels' blocks and
// the parallel parts, from first rows at and off block edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/analyses/classification.hpp"
#include "core/analyses/data_bias.hpp"
#include "core/analyses/family.hpp"
#include "core/analyses/model_bias.hpp"
#include "core/analyses/regression.hpp"
#include "core/parallel/parallel.hpp"
#include "core/statistics/sampling_groups.hpp"

namespace quorvane {
namespace {

// One case for the parameterised tests: how many rows to gather and the row number of the first. A
// row's sampling group follows from first_row + i, not from i alone, so the same values from
// another first row may be dealt differently.
struct Split {
    std::size_t rows;
    std::uint64_t first_row;
};

// GoogleTest needs names that are unique within a suite and made of letters, digits and
// underscores. {33, 31} becomes "33_rows_from_31", so two equal entries in kSplits would clash.
std::string split_name(const testing::TestParamInfo<Split>& info) {
    return std::to_string(info.param.rows) + "_rows_from_" + std::to_string(info.param.first_row);
}

// {0, 0} is the empty gather. {33, 31} covers rows 31 to 63: the last row of one block of 32 and
// the whole next block. {4097, 4064} starts on a block edge, as 4064 is 127 * 32, and ends one row
// into a new block. The first row just past 2^40 needs row numbers wider than 32 bits.
const Split kSplits[] = {
    {0, 0},    {1, 0},       {1, 31},         {31, 1},       {32, 0},       {33, 31},
    {4095, 7}, {4097, 4064}, {70001, 123457}, {kParallelRows + 77, 5}, {kParallelRows * 3 + 1, (std::uint64_t{1} << 40) + 3},
};

class SampledGather : public testing::TestWithParam<Split> {};

// Checks the bulk dealing against sampling_group for one row at a time. The row-by-row references
// below deal with sampling_group, so a difference here would also upset the comparisons of
// gathers.
TEST_P(SampledGather, DealsRowsAsTheRowByRowDefinition) {
    const auto [rows, first_row] = GetParam();
    std::vector<std::uint8_t> groups(rows);
    sampling_groups_of(first_row, rows, groups.data());
    for (std::size_t i = 0; i < rows; ++i) ASSERT_EQ(groups[i], sampling_group(first_row + i)) << i;
}

// Labels that are 0, 1 and other values (which are no label of 1), so that every cell fills.
std::vector<std::int16_t> labels(std::size_t rows, std::uint64_t seed) {
    std::vector<std::int16_t> values(rows);
    // A linear congruential generator whose unsigned arithmetic wraps at 2^64, so a seed gives the
    // same column on every run. Callers use a different seed for each column; equal seeds would
    // make the columns identical and leave most cells empty.
    std::uint64_t state = seed;
    for (std::int16_t& value : values) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The remainder is taken from the high bits, because the low bits of such a generator
        // repeat after short periods.
        value = static_cast<std::int16_t>((state >> 33) % 3);
    }
    return values;
}

// cell 4f + 2p + t of each sampling group, the rows dealt one by one
std::vector<LabelCells> cells_row_by_row(const std::vector<std::int16_t>& feature,
                                         const std::vector<std::int16_t>& truth,
                                         const std::vector<std::int16_t>& prediction, std::uint64_t first_row) {
    std::vector<LabelCells> cells(kSamplingGroups);
    for (std::size_t i = 0; i < feature.size(); ++i) {
        // An empty prediction column stands for data bias, which has no predictions. The test for
        // empty comes first so that prediction[i] is not read then; p stays 0 and cells 2, 3, 6
        // and 7 stay unfilled.
        const unsigned p = !prediction.empty() && prediction[i] == 1;
        // Feature 1, prediction 0 and truth 1 land in cell 4 + 0 + 1 = 5. A label of 2 counts as
        // "not 1", so feature 2 with truth 1 and no prediction lands in cell 1.
        ++cells[sampling_group(first_row + i)][4u * (feature[i] == 1) + 2u * p + (truth[i] == 1)];
    }
    return cells;
}

// Compares each sampling group with its reference cells, then the totals with the sum over the
// groups, so a row dealt to a wrong group and a row lost from the totals both show.
TEST_P(SampledGather, CountsDataBiasCellsAsTheRowByRowDefinition) {
    const auto [rows, first_row] = GetParam();
    const auto feature = labels(rows, 1), truth = labels(rows, 2);
    const PreTrainingStatistics statistics = gather_sampled_pre_training(feature, truth, first_row);
    // Must stop the test on failure, since the loop below indexes the groups up to
    // kSamplingGroups.
    ASSERT_EQ(statistics.sampling_groups.size(), kSamplingGroups);
    const std::vector<LabelCells> expected = cells_row_by_row(feature, truth, {}, first_row);
    FacetLabelCounts a, d;
    for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
        const LabelCells& cells = expected[g];
        const PreTrainingStatistics& sampling_group = statistics.sampling_groups[g];
        EXPECT_EQ(sampling_group.range.rows, rows_of(cells)) << g;
        // Facet a holds the rows whose feature is 1, cells 4 and 5, and facet d the others, cells
        // 0 and 1. The odd cell of each pair is the one with truth 1, hence the positives.
        EXPECT_EQ(sampling_group.facet_a.rows, cells[4] + cells[5]) << g;
        EXPECT_EQ(sampling_group.facet_a.positives, cells[5]) << g;
        EXPECT_EQ(sampling_group.facet_d.rows, cells[0] + cells[1]) << g;
        EXPECT_EQ(sampling_group.facet_d.positives, cells[1]) << g;
        // Adds up the reference cells, not the gathered groups, so the totals below are checked
        // independently of what the gather returned for its groups.
        a.rows += cells[4] + cells[5], a.positives += cells[5], d.rows += cells[0] + cells[1], d.positives += cells[1];
    }
    EXPECT_EQ(statistics.range.rows, rows);
    EXPECT_EQ(statistics.facet_a.rows, a.rows);
    EXPECT_EQ(statistics.facet_a.positives, a.positives);
    EXPECT_EQ(statistics.facet_d.rows, d.rows);
    EXPECT_EQ(statistics.facet_d.positives, d.positives);
}

TEST_P(SampledGather, CountsModelBiasCellsAsTheRowByRowDefinition) {
    const auto [rows, first_row] = GetParam();
    const auto feature = labels(rows, 3), truth = labels(rows, 4), prediction = labels(rows, 5);
    const PostTrainingStatistics statistics = gather_sampled_post_training(feature, truth, prediction, first_row);
    ASSERT_EQ(statistics.sampling_groups.size(), kSamplingGroups);
    const std::vector<LabelCells> expected = cells_row_by_row(feature, truth, prediction, first_row);
    for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
        const LabelCells& cells = expected[g];
        const PostTrainingStatistics& sampling_group = statistics.sampling_groups[g];
        EXPECT_EQ(sampling_group.range.rows, rows_of(cells)) << g;
        // Cell 7 = 4 + 2 + 1 has feature, prediction and truth all 1, a true positive of facet a.
        // Cell 6 is predicted 1 without being so, cell 5 is 1 but not predicted, and cell 4 is
        // neither. Facet d takes the same four cells less 4. The initialisers are positional, so
        // their order must match the fields.
        const ConfusionCounts a{cells[7], cells[6], cells[5], cells[4]}, d{cells[3], cells[2], cells[1], cells[0]};
        EXPECT_EQ(sampling_group.facet_a.true_positives, a.true_positives) << g;
        EXPECT_EQ(sampling_group.facet_a.false_positives, a.false_positives) << g;
        EXPECT_EQ(sampling_group.facet_a.false_negatives, a.false_negatives) << g;
        EXPECT_EQ(sampling_group.facet_a.true_negatives, a.true_negatives) << g;
        EXPECT_EQ(sampling_group.facet_d.true_positives, d.true_positives) << g;
        EXPECT_EQ(sampling_group.facet_d.false_positives, d.false_positives) << g;
        EXPECT_EQ(sampling_group.facet_d.false_negatives, d.false_negatives) << g;
        EXPECT_EQ(sampling_group.facet_d.true_negatives, d.true_negatives) << g;
    }
    // the totals, walks included, are the one-call gather's
    const PostTrainingStatistics whole = gather_post_training(feature, truth, prediction, Totals::both);
    // The trailing {} leaves the sampling groups out, so that the totals stand alone against the
    // whole gather. Comparing records compares the walks bit for bit, whereas == would take -0 for
    // 0 and find a NaN unequal to itself.
    EXPECT_EQ(to_record<ModelBias>(PostTrainingStatistics{statistics.range, statistics.feature_mode,
                                                          statistics.ground_truth_mode, statistics.prediction_mode,
                                                          statistics.facet_a, statistics.facet_d,
                                                          statistics.benefit_walk, statistics.entropy_spread_walk, {}}),
              to_record<ModelBias>(whole));
}

INSTANTIATE_TEST_SUITE_P(Splits, SampledGather, testing::ValuesIn(kSplits), split_name);

// The performance families' gathers, their exact parts forced to a number of parts (0: the
// machine's choice), against the row-by-row definition: each total walked and summed exactly row
// by row, each term added to its row's sampling group.
class SampledPerformanceGather : public testing::TestWithParam<std::tuple<Split, std::size_t>> {
protected:
    std::size_t rows() const { return std::get<0>(GetParam()).rows; }
    std::uint64_t first_row() const { return std::get<0>(GetParam()).first_row; }
    std::size_t parts() const { return std::get<1>(GetParam()); }
};

std::string performance_name(const testing::TestParamInfo<std::tuple<Split, std::size_t>>& info) {
    // The braces build the TestParamInfo that split_name expects from the split and this case's
    // index. The split {33, 31} with 7 parts gives "33_rows_from_31_in_7_parts"; without the
    // parts, the cases of one split would share a name.
    return split_name({std::get<0>(info.param), info.index}) + "_in_" + std::to_string(std::get<1>(info.param)) +
           "_parts";
}

// Values of every kind a sum meets: ordinary ones, both zeros, subnormals, the largest floats
// (whose squares overflow), neighbours of 1 and exact classes. All above -1, so that no logarithm
// is NaN: where two NaNs meet, a float addition keeps either one (the compiler may order its
// operands either way), and the walks would differ from this file's in the NaN's bits alone.
std::vector<float> values(std::size_t rows, std::uint64_t seed, float low = -0.75f, float high = 100.0f) {
    const float special[] = {0.0f, -0.0f, 1.0f, 2.0f, 0x1p-149f, -0x1.8p-140f, 3.0e38f, 3.4e38f, 1.0f + 0x1p-23f,
                             1.0f - 0x1p-24f, 0.5f, -0.5f};
    std::vector<float> out(rows);
    std::uint64_t state = seed;
    for (float& value : out) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const auto pick = static_cast<std::uint32_t>(state >> 40);
        // pick has 24 bits. Its lowest two send about a quarter of the rows to the special values;
        // the other 22 choose which one, or give a fraction from 0 to just under 1. With the
        // default bounds, pick >> 2 = 2^21 is the fraction 0.5 and gives -0.75 + 100.75 * 0.5 =
        // 49.625.
        value = pick % 4 == 0 ? special[(pick >> 2) % std::size(special)]
                              : low + (high - low) * static_cast<float>(pick >> 2) * 0x1p-22f;
    }
    return out;
}

std::vector<float> probabilities(std::size_t rows, std::uint64_t seed) {
    std::vector<float> out = values(rows, seed, 0.0f, 1.0f);
    // The bounds passed to values do not hold for its special values, so they are brought into 0
    // to 1 here: -0.5 becomes 0.5, -0 becomes 0, and 2 or 3.0e38 becomes 0.25.
    for (float& value : out) value = std::fabs(value) <= 1.0f ? std::fabs(value) : 0.25f;
    return out;
}

std::vector<float> classes(std::size_t rows, std::uint64_t seed) {
    std::vector<float> out = values(rows, seed);
    for (float& value : out) value = static_cast<float>(static_cast<int>(std::fabs(value)) % 3 == 0);
    return out;
}

// The walk is a plain float sum that rounds at each step, so its bits depend on the order of the
// terms: callers must go through the rows in ascending order. The sampling group receives the
// exact sum alone; its walk stays as empty_sampling_groups left it.
void add_everywhere(FloatTotal& total, FloatTotal& sampling_group, float term) {
    total.walk += term;
    total.exact.add(term);
    sampling_group.exact.add(term);
}

// With a decision threshold this is the logistic regression reference, which turns scores into
// classes and adds the log loss; without one, y_pred already holds classes and log_loss is left
// untouched.
ClassificationStatistics class_pairs_row_by_row(const std::vector<float>& y_pred, const std::vector<float>& y_true,
                                                std::uint64_t first_row, std::optional<float> decision_threshold) {
    ClassificationStatistics statistics;
    // The total's row count is set here once, while the groups' counts grow row by row in the
    // loop. Counting the total there too would double it.
    statistics.range = RowRange::gathered(y_true.size(), Totals::both);
    statistics.sampling_groups = empty_sampling_groups(statistics);
    for (std::size_t i = 0; i < y_true.size(); ++i) {
        ClassificationStatistics& group = statistics.sampling_groups[sampling_group(first_row + i)];
        const float t = y_true[i];
        // The threshold itself counts as class 1: at 0.5, a score of 0.5 gives 1 and the float
        // just below it gives 0.
        const float p = decision_threshold ? (*decision_threshold <= y_pred[i] ? 1.0f : 0.0f) : y_pred[i];
        // Hands over a single pair, truth before prediction, once for the total and once for the
        // row's group.
        count_class_pairs(statistics, &t, &p, 1);
        count_class_pairs(group, &t, &p, 1);
        add_everywhere(statistics.truth, group.truth, t);
        add_everywhere(statistics.predicted, group.predicted, p);
        // The log loss is taken from the score y_pred[i], not from p, which is already reduced to
        // 0 or 1.
        if (decision_threshold) add_everywhere(statistics.log_loss, group.log_loss, log_loss_term(y_pred[i], t));
        ++group.range.rows;
    }
    return statistics;
}

TEST_P(SampledPerformanceGather, ClassificationIsTheRowByRowDefinition) {
    const auto y_pred = classes(rows(), 11), y_true = classes(rows(), 12);
    EXPECT_EQ(to_record<Classification>(gather_sampled_class_pairs(y_pred, y_true, first_row(), {}, parts())),
              to_record<Classification>(class_pairs_row_by_row(y_pred, y_true, first_row(), {})));
}

TEST_P(SampledPerformanceGather, LogisticRegressionIsTheRowByRowDefinition) {
    const auto y_pred = probabilities(rows(), 13), y_true = classes(rows(), 14);
    EXPECT_EQ(to_record<LogisticRegression>(gather_sampled_class_pairs(y_pred, y_true, first_row(), 0.5f, parts())),
              to_record<LogisticRegression>(class_pairs_row_by_row(y_pred, y_true, first_row(), 0.5f)));
}

// Leaves own_spread unset, because the spread needs the mean of all the truths and so a second
// pass; the test adds it afterwards.
RegressionStatistics regression_row_by_row(const std::vector<float>& y_pred, const std::vector<float>& y_true,
                                           std::uint64_t first_row) {
    RegressionStatistics statistics;
    statistics.range = RowRange::gathered(y_true.size(), Totals::both);
    statistics.sampling_groups = empty_sampling_groups(statistics);
    for (std::size_t i = 0; i < y_true.size(); ++i) {
        RegressionStatistics& group = statistics.sampling_groups[sampling_group(first_row + i)];
        const float t = y_true[i], p = y_pred[i];
        // The sign is kept for max_error below, which compares d itself: truth 1 and prediction 3
        // give -2, which does not replace a larger value already held.
        const float d = t - p;
        add_everywhere(statistics.squared_error, group.squared_error, d * d);
        add_everywhere(statistics.absolute_error, group.absolute_error, std::fabs(d));
        add_everywhere(statistics.truth, group.truth, t);
        // Both logarithms take a positive argument only because values stays above -1; -0.75 gives
        // 0.25.
        add_everywhere(statistics.log_difference, group.log_difference,
                       log10_f32(t + 1.0f) - log10_f32(p + 1.0f));
        // Divided by t, not by its size, so a negative truth gives a negative share: t = -0.5 and
        // p = 0.5 give 1 / -0.5 = -2. A zero truth gives an infinity, or NaN when the prediction
        // is zero as well.
        const float share = std::fabs(t - p) / t;
        float& q = statistics.percentage_error.walk;
        // A NaN share replaces the walk instead of being added, so two NaNs never meet in an
        // addition and the bits of the result do not hang on operand order. That is why
        // add_everywhere is not used for this total.
        q = std::isnan(share) ? share : q + share;
        statistics.percentage_error.exact.add(share);
        group.percentage_error.exact.add(share);
        if (d > statistics.max_error) statistics.max_error = d;
        if (d > group.max_error) group.max_error = d;
        ++group.range.rows;
    }
    return statistics;
}

// The spread walked around `mean`, summed exactly around `centre`.
RegressionSpread spread_row_by_row(const std::vector<float>& y_true, float mean, float centre,
                                   std::uint64_t first_row) {
    RegressionSpread spread;
    spread.range = RowRange::gathered(y_true.size(), Totals::both);
    spread.mean = mean;
    spread.sampling_groups = empty_sampling_groups(spread);
    // The groups carry the centre as their mean, while the spread itself carries the mean it was
    // walked around. Both end up in the compared records.
    for (RegressionSpread& group : spread.sampling_groups) group.mean = centre;
    for (std::size_t i = 0; i < y_true.size(); ++i) {
        RegressionSpread& group = spread.sampling_groups[sampling_group(first_row + i)];
        // With mean 1.5 and centre -2.25, a truth of 1 adds 0.25 to the walk but 3.25 * 3.25 =
        // 10.5625 to the exact sums. The total's exact sum uses the centre as well, so that it
        // covers the same terms as its groups.
        const float walked = y_true[i] - mean, centred = y_true[i] - centre;
        spread.squares.walk += walked * walked;
        spread.squares.exact.add(centred * centred);
        group.squares.exact.add(centred * centred);
        ++group.range.rows;
    }
    return spread;
}

TEST_P(SampledPerformanceGather, RegressionAndItsSpreadAreTheRowByRowDefinition) {
    const auto y_pred = values(rows(), 15), y_true = values(rows(), 16);
    const auto gathered = Regression::gather_sampled(y_pred, y_true, first_row(), parts());
    ASSERT_TRUE(gathered.has_value());
    RegressionStatistics expected = regression_row_by_row(y_pred, y_true, first_row());
    // An empty gather is expected to carry no spread of its own. Otherwise the two means must be
    // read after the first pass has summed the truths.
    if (rows() > 0) {
        expected.own_spread =
            spread_row_by_row(y_true, expected.truth_mean(), expected.exact_truth_mean(), first_row());
    }
    EXPECT_EQ(to_record<Regression>(*gathered), to_record<Regression>(expected));
    // the second pass of merged statistics, around a mean and a centre of their own
    EXPECT_EQ(to_record<RegressionSpreadFamily>(gather_sampled_regression_spread(y_true, 1.5f, -2.25f, first_row(), parts())),
              to_record<RegressionSpreadFamily>(spread_row_by_row(y_true, 1.5f, -2.25f, first_row())));
}

// Runs each split with each number of parts. Splits of 0 or 1 rows with 7 parts cover more parts
// than there are rows.
INSTANTIATE_TEST_SUITE_P(Splits, SampledPerformanceGather,
                         testing::Combine(testing::ValuesIn(kSplits), testing::Values(std::size_t{1}, std::size_t{2},
                                                                                      std::size_t{7}, std::size_t{0})),
                         performance_name);

// Past kWalkedRows the spread's walk is taken around the exact mean, which the exact parts give.
TEST(SampledPerformanceGather, PastTheWalkedRowsWalksTheSpreadAroundTheExactMean) {
    // A column that computes its values on demand, offering just size() and operator[], so more
    // than kWalkedRows rows need no memory. The captureless lambdas below convert to the plain
    // function pointer.
    struct Generated {
        float (*value)(std::size_t);
        std::size_t size() const { return kWalkedRows + 4099; }
        float operator[](std::size_t i) const { return value(i); }
    };
    // Truths run from 0 to 125 in steps of 0.125 and predictions from 0 to 249 in steps of 0.25.
    // The periods 1001 and 997 share no factor, so a pair of remainders recurs only after 997997
    // rows.
    const Generated y_true{[](std::size_t i) { return static_cast<float>(i % 1001) * 0.125f; }};
    const Generated y_pred{[](std::size_t i) { return static_cast<float>(i % 997) * 0.25f; }};
    const auto gathered = Regression::gather_sampled(y_pred, y_true, 5);
    ASSERT_TRUE(gathered.has_value());
    ASSERT_TRUE(gathered->own_spread.has_value());
    EXPECT_EQ(gathered->truth_mean(), gathered->exact_truth_mean());
    // The reference here is the spread gather itself in a single part, given the two means
    // explicitly. Its first row must be the 5 used above, or the rows would be dealt to other
    // groups.
    EXPECT_EQ(to_record<RegressionSpreadFamily>(*gathered->own_spread),
              to_record<RegressionSpreadFamily>(
                  gather_sampled_regression_spread(y_true, gathered->truth_mean(), gathered->exact_truth_mean(), 5, 1)));
}

}  // namespace
}  // namespace quorvane
