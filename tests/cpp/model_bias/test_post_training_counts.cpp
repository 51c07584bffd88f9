// The counting shortcuts of post_training_bias against the plain float walks they replace, on
// facets large enough that float totals stop growing by one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

#include "core/metrics/post_training.hpp"

namespace quorvane {
namespace {

float metric(const MetricMap& metrics, const std::string& key) { return *metrics.find(key); }

bool same_float(float a, float b) {
    return std::isnan(a) ? std::isnan(b) : std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The entropy index exactly as written: benefits summed row by row in float, then the spread.
float reference_entropy(const PostTrainingData& data) {
    std::vector<float> benefits;
    const auto add = [&](const LabelVector& pred, const LabelVector& truth) {
        for (std::size_t i = 0; i < pred.size(); ++i) {
            benefits.push_back(pred[i] == 0 && truth[i] == 1 ? 0.0f : (pred[i] == 1 && truth[i] == 1 ? 1.0f : 2.0f));
        }
    };
    add(data.facet_a_prediction, data.facet_a_ground_truth);
    add(data.facet_d_prediction, data.facet_d_ground_truth);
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

PostTrainingData random_facets(std::size_t rows_a, std::size_t rows_d, double p_positive, unsigned seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution coin(p_positive);
    PostTrainingData data;
    for (std::size_t i = 0; i < rows_a; ++i) {
        data.facet_a_prediction.push_back(coin(random));
        data.facet_a_ground_truth.push_back(coin(random));
    }
    for (std::size_t i = 0; i < rows_d; ++i) {
        data.facet_d_prediction.push_back(coin(random));
        data.facet_d_ground_truth.push_back(coin(random));
    }
    return data;
}

TEST(PostTrainingCounts, EntropyMatchesTheFloatWalkBelowAndAbove2To24) {
    // 95% negatives (benefit 2): at 9 million rows the benefit total is about 17.1 million, past 2^24,
    // so the float walk's rounding from there on must be kept.
    for (const std::size_t rows : {std::size_t{1000}, std::size_t{9'000'000}}) {
        SCOPED_TRACE(rows);
        const PostTrainingData data = random_facets(rows / 3, rows - rows / 3, 0.05, 7);
        EXPECT_TRUE(same_float(metric(post_training_bias(data), "GeneralizedEntropy"),
                                                reference_entropy(data)));
    }
}

TEST(PostTrainingCounts, EntropyPairsRowsAcrossFacetsOfUnequalVectors) {
    // Facet vectors that do not pair up within a facet are paired over the concatenation.
    const PostTrainingData data{{1, 0, 0}, {1}, {1, 1}, {0, 1}};
    // rows: (1,1) (0,1) (0,0) (1,1) -> benefits 1, 0, 2, 1; μ = 1, S = 0 − 1 + 3 + 0, times 4 · 0.5
    EXPECT_EQ(metric(post_training_bias(data), "GeneralizedEntropy"), 4.0f);
}

TEST(PostTrainingCounts, RowCountsStallAt2To24LikeFloatTotals) {
    // 2^24 + 6 true negatives in facet a: TN_a stalls at 2^24 while n_a does not.
    const std::size_t rows = (std::size_t{1} << 24) + 6;
    PostTrainingData data{LabelVector(rows, 0), {1, 0}, LabelVector(rows, 0), {1, 0}};
    const MetricMap metrics = post_training_bias(data);
    const float n_a = static_cast<float>(rows);
    EXPECT_EQ(metric(metrics, "AccuracyDifference"), 16777216.0f / n_a - 1.0f);
}

}  // namespace
}  // namespace quorvane
