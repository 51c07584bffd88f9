#include "core/metrics/regression.hpp"

namespace quorvane {

MetricMap regression_metrics(const RegressionSums& sums, float inv) {
    // The unusual forms are the stored reports' definitions: RSquared is the ratio S / SST itself,
    // the log errors divide by inv (about n * L^2 and n * |L|), MAPE keeps the sign of T.
    MetricMap metrics;
    metrics.reserve(8);
    metrics.insert_or_assign("RootMeanSquaredError", std::sqrt(sums.s * inv));
    metrics.insert_or_assign("MeanSquaredError", sums.s * inv);
    metrics.insert_or_assign("MeanAbsoluteError", sums.a * inv);
    metrics.insert_or_assign("RSquared", sums.s / sums.sst);
    metrics.insert_or_assign("MaxError", sums.m);
    metrics.insert_or_assign("MeanSquaredLogError", (sums.l * sums.l) / inv);
    metrics.insert_or_assign("RootMeanSquaredLogError", std::sqrt(sums.l * sums.l) / inv);
    metrics.insert_or_assign("MeanAbsolutePercentageError", (inv * sums.q) * 100.0f);
    return metrics;
}

Expected<MetricMap> model_perf_regression(std::span<const float> y_pred, std::span<const float> y_true) {
    return regression_from(y_pred, y_true);
}

}  // namespace quorvane
