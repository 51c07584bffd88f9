// Past kWalkedRows (2^24) rows: counts stay exact integers, rounded once, and float totals switch
// from the float32 walk to the exact sum rounded once, in one call and in merged uneven ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "../analyses/metric_expectations.hpp"
#include "core/analyses/one_call.hpp"

namespace quorvane {
namespace {

using testing_support::metric;

constexpr std::size_t kRows = (std::size_t{1} << 24) + (std::size_t{1} << 22);
// Uneven ranges, one of them a single row.
const std::vector<std::size_t> kCuts{0, 1, (std::size_t{1} << 24) - 3, (std::size_t{1} << 24) + 1000, kRows};

// Rows [begin, end) of a column computed from the row index, without storing it.
template <class Value>
struct Generated {
    Value (*value)(std::size_t);
    std::size_t begin = 0;
    std::size_t end = kRows;

    std::size_t size() const { return end - begin; }
    float operator[](std::size_t i) const { return value(begin + i); }
    Generated range(std::size_t i) const { return {value, kCuts[i], kCuts[i + 1]}; }
};

template <class Statistics, class Gather>
Statistics merged_over_ranges(Gather gather) {
    Statistics merged = gather(0);
    for (std::size_t i = 1; i + 1 < kCuts.size(); ++i) {
        auto next = merge(merged, gather(i));
        EXPECT_TRUE(next.has_value()) << next.error().message;
        if (next.has_value()) merged = *next;
    }
    return merged;
}

std::span<const std::int16_t> range_of(const LabelVector& labels, std::size_t i) {
    return std::span<const std::int16_t>(labels).subspan(kCuts[i], kCuts[i + 1] - kCuts[i]);
}

TEST(PastWalkedRows, AllCorrectClassificationHasAccuracyOne) {
    const Generated<float> classes{[](std::size_t i) { return static_cast<float>(i % 3 == 0); }};
    const auto one_call = classification_analysis(classes, classes);
    ASSERT_TRUE(one_call.has_value());
    EXPECT_EQ(metric(*one_call, "Accuracy"), 1.0f);
    EXPECT_EQ(metric(*one_call, "RecallPositive"), 1.0f);
    const auto merged = classification_metrics(merged_over_ranges<ClassificationStatistics>([&](std::size_t i) {
        return gather_classification<Totals::both>(classes.range(i), classes.range(i));
    }), false);
    testing_support::expect_same_results(merged, one_call);
}

TEST(PastWalkedRows, RegressionWithAnErrorOfOneOnEveryRowHasErrorsOfOne) {
    const Generated<float> truth{[](std::size_t i) { return static_cast<float>(i % 7); }};
    const Generated<float> pred{[](std::size_t i) { return static_cast<float>(i % 7) - 1.0f; }};
    const auto one_call = regression_analysis(pred, truth);
    ASSERT_TRUE(one_call.has_value());
    const auto statistics = merged_over_ranges<RegressionStatistics>(
        [&](std::size_t i) { return gather_regression<Totals::both>(pred.range(i), truth.range(i)); });
    const auto spread = merged_over_ranges<RegressionSpread>([&](std::size_t i) {
        return gather_regression_spread<Totals::both>(truth.range(i), statistics.truth_mean());
    });
    const auto merged = regression_metrics(statistics, spread);
    ASSERT_TRUE(merged.has_value());
    for (const MetricMap* metrics : {&*one_call, &*merged}) {
        EXPECT_EQ(metric(*metrics, "MeanSquaredError"), 1.0f);
        EXPECT_EQ(metric(*metrics, "MeanAbsoluteError"), 1.0f);
        EXPECT_EQ(metric(*metrics, "RootMeanSquaredError"), 1.0f);
        EXPECT_EQ(metric(*metrics, "MaxError"), 1.0f);
    }
    testing_support::expect_same_results(merged, one_call);
}

// Up to kWalkedRows rows a total is the float32 walk; one row more, the exact sum rounded once.
TEST(PastWalkedRows, FloatTotalsLeaveTheWalkOneRowPast2To24) {
    for (const std::size_t rows : {std::size_t{1} << 24, (std::size_t{1} << 24) + 1}) {
        SCOPED_TRACE(rows);
        const Generated<float> truth{[](std::size_t) { return 0.1f; }, 0, rows};
        const Generated<float> pred{[](std::size_t) { return 0.0f; }, 0, rows};
        float walk = 0.0f;
        for (std::size_t i = 0; i < rows; ++i) walk += 0.1f;
        ExactSum exact;
        exact.add_repeated(0.1f, rows);
        ASSERT_NE(walk, exact.rounded());
        const float total = rows <= kWalkedRows ? walk : exact.rounded();
        const auto metrics = regression_analysis(pred, truth);
        ASSERT_TRUE(metrics.has_value());
        EXPECT_EQ(metric(*metrics, "MeanAbsoluteError"), total * (1.0f / static_cast<float>(rows)));
    }
}

// Facet a (even rows) has 1/4 positive labels, facet d (odd rows) 1/8.
TEST(PastWalkedRows, DataBiasProportionsAreExact) {
    LabelVector feature(kRows);
    LabelVector truth(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
        feature[i] = i % 2 == 0;
        truth[i] = (i / 2) % (i % 2 == 0 ? 4 : 8) == 0;
    }
    const auto one_call = data_bias_analysis(feature, truth);
    ASSERT_TRUE(one_call.has_value());
    EXPECT_EQ(metric(*one_call, "DifferenceInProportionOfLabels"), 0.125f);
    EXPECT_EQ(metric(*one_call, "TotalVarationDistance"), 0.125f);
    EXPECT_EQ(metric(*one_call, "KolmorogvSmirnov"), 0.125f);
    EXPECT_EQ(metric(*one_call, "ClassImbalance"), 0.0f);
    const auto merged = pre_training_bias(merged_over_ranges<PreTrainingStatistics>(
        [&](std::size_t i) { return gather_pre_training(range_of(feature, i), range_of(truth, i), Totals::both); }));
    testing_support::expect_same_results(merged, one_call);
}

// Facet a: 2^24 + 6 true negatives; facet d: one true positive, one true negative. Both facets are
// right on every row, so the accuracies are 1 and 1.
TEST(PastWalkedRows, ModelBiasCountsAreExact) {
    const std::size_t rows_a = (std::size_t{1} << 24) + 6;
    LabelVector feature(rows_a, 1);
    LabelVector labels(rows_a, 0);
    feature.insert(feature.end(), {0, 0});
    labels.insert(labels.end(), {1, 0});
    const auto metrics = model_bias_analysis(feature, labels, labels);
    ASSERT_TRUE(metrics.has_value());
    EXPECT_EQ(metric(*metrics, "AccuracyDifference"), 0.0f);
    EXPECT_EQ(metric(*metrics, "SpecialityDifference"), 0.0f);
}

}  // namespace
}  // namespace quorvane
