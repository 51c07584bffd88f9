// Sampling groups: rows are dealt by position so that any split of the rows gives the same sampling
// groups, and the standard errors taken from them follow the metric's own formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/analyses/classification.hpp"
#include "core/analyses/data_bias.hpp"
#include "core/analyses/sampling_errors.hpp"
#include "core/statistics/sampling_groups.hpp"

namespace quorvane {
namespace {

struct Counted {
    RowRange range;
};

TEST(SamplingGroups, EveryBlockOfRowsFillsEverySamplingGroupOnce) {
    for (const std::uint64_t block : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{12345}, std::uint64_t{1} << 50}) {
        std::vector<int> seen(kSamplingGroups);
        for (std::uint64_t row = block * kSamplingGroups; row < (block + 1) * kSamplingGroups; ++row) {
            ++seen[sampling_group(row)];
        }
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int count) { return count == 1; })) << block;
    }
}

TEST(SamplingGroups, RowCountsMatchTheRowsDealtOneByOne) {
    for (const auto& [first, rows] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {0, 5}, {3, 29}, {31, 70},
                                     {64, 640}, {1000003, 4097}}) {
        SamplingGroups<Counted> counted(kSamplingGroups), dealt(kSamplingGroups);
        count_sampling_group_rows(counted, first, rows);
        SamplingGroupCursor sampling_group_of;
        for (std::uint64_t row = first; row < first + rows; ++row) ++dealt[sampling_group_of(row)].range.rows;
        for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
            EXPECT_EQ(counted[g].range.rows, dealt[g].range.rows) << first << " " << rows;
            // sampling groups differ by at most one row
            EXPECT_LE(counted[g].range.rows, rows / kSamplingGroups + 2);
        }
    }
}

// Labels whose facet a is every third row and whose positives follow a fixed pattern.
PreTrainingStatistics sampled_labels(std::size_t begin, std::size_t end) {
    std::vector<std::int16_t> feature, truth;
    for (std::size_t i = begin; i < end; ++i) {
        feature.push_back(i % 3 == 0);
        truth.push_back((i * 7919) % 11 < 4);
    }
    return gather_sampled_pre_training(feature, truth, begin);
}

TEST(SamplingErrors, DoNotDependOnHowTheRowsWereSplit) {
    const PreTrainingStatistics whole = sampled_labels(0, 5000);
    const PreTrainingStatistics split =
        merge(merge(sampled_labels(0, 1), sampled_labels(1, 2048)).value(), sampled_labels(2048, 5000)).value();
    const MetricMap expected = standard_errors<DataBias>(whole);
    const MetricMap errors = standard_errors<DataBias>(split);
    ASSERT_EQ(errors.size(), 7u);
    EXPECT_TRUE(std::equal(errors.begin(), errors.end(), expected.begin(), expected.end(),
                           [](const auto& a, const auto& b) {
                               return a.first == b.first && std::memcmp(&a.second, &b.second, sizeof a.second) == 0;
                           }));
    EXPECT_TRUE(std::all_of(errors.begin(), errors.end(), [](const auto& entry) { return entry.second > 0.0f; }));
}

TEST(SamplingErrors, AreUnknownWithoutSamplingGroupsOrForAMetricThatIsNotFinite) {
    PreTrainingStatistics statistics = sampled_labels(0, 300);
    statistics.sampling_groups.clear();
    for (const auto& [key, error] : standard_errors<DataBias>(statistics)) EXPECT_TRUE(std::isnan(error)) << key;

    // no positives in either facet: both proportions are 0 and the KL divergence is 0·ln(0/0), NaN
    std::vector<std::int16_t> feature(300), truth(300, 0);
    for (std::size_t i = 0; i < feature.size(); ++i) feature[i] = i % 2;
    const MetricMap errors = standard_errors<DataBias>(gather_sampled_pre_training(feature, truth, 0));
    EXPECT_TRUE(std::isnan(*errors.find("KlDivergence")));
    EXPECT_EQ(*errors.find("DifferenceInProportionOfLabels"), 0.0f);  // a constant has no spread
}

TEST(SamplingErrors, TakeAnExtremeFromTheSamplingGroupsOwnValues) {
    // Accuracy is smooth: leaving a sampling group out moves it little. A maximum-like metric is read
    // from each sampling group alone: rows 0..63 with every sampling group's accuracy 1 except one's 0
    // give a spread > 0.
    std::vector<float> truth(64, 1.0f), predicted(64, 1.0f);
    for (std::size_t i = 0; i < 64; ++i) {
        if (sampling_group(i) == 0) predicted[i] = 0.0f;
    }
    const auto statistics = Classification::gather_sampled(predicted, truth, 0);
    using Q = ClassificationQuantities;
    const std::array<MetricRow<Q>, 2> rows{{
        {"mean", "mean", "mean", [](const Q& q) { return q.equal / q.rows; }, {}, "", SamplingError::jackknife},
        {"alone", "alone", "alone", [](const Q& q) { return q.equal / q.rows; }, {}, "",
         SamplingError::sampling_group_maxima},
    }};
    SamplingGroupQuantities<Q> parts;
    const auto without = leave_one_out(statistics->sampling_groups);
    for (std::size_t g = 0; g < kSamplingGroups; ++g) {
        parts.without.push_back(quantities_or_none(classification_quantities(without[g])));
        parts.alone.push_back(quantities_or_none(classification_quantities(statistics->sampling_groups[g])));
    }
    const MetricMap errors =
        sampling_errors(std::span<const MetricRow<Q>>(rows), quantities_or_none(classification_quantities(*statistics)), parts);
    // Alone, the sampling groups' accuracies are 31 ones and a 0: their sample deviation is √(1/32).
    // Left out, sampling group 0 gives 62/62 and every other 60/62: one value d = 2/62 above 31 equal
    // ones, whose jackknife error is d·√(31/32 · (31² + 31)/32²) = d · 31/32.
    EXPECT_NEAR(*errors.find("alone"), std::sqrt(1.0 / 32.0), 1e-6);
    EXPECT_NEAR(*errors.find("mean"), 2.0 / 62.0 * 31.0 / 32.0, 1e-6);
}

}  // namespace
}  // namespace quorvane
