#include "model_perf/regression_kernels.hpp"

#include <cmath>
#include <cstddef>

namespace quorvane {

Expected<MetricMap> model_perf_regression(std::span<const float> y_pred, std::span<const float> y_true) {
    if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
    if (y_true.empty()) return make_error("Arrays are emtpy");

    const std::size_t rows = y_true.size();
    const float n = static_cast<float>(rows);
    const float inv = 1.0f / n;

    // One left-to-right float32 walk; each sum keeps the rounding of its own sequential walk,
    // which stored baselines depend on.
    float s = 0.0f;       // S = sum d*d, with d = T - P
    float a = 0.0f;       // A = sum |d|
    float sum_t = 0.0f;   // sum T, for the mean
    float m = 0.0f;       // M = max(0, d...); a NaN d never wins the comparison
    float l = 0.0f;       // L = sum (log10(T + 1) - log10(P + 1))
    float q = 0.0f;       // Q = sum |d| / T, signed by T
    for (std::size_t i = 0; i < rows; ++i) {
        const float t = y_true[i];
        const float p = y_pred[i];
        const float d = t - p;
        s += d * d;
        a += std::fabs(d);
        sum_t += t;
        if (d > m) m = d;
        l += std::log10(t + 1.0f) - std::log10(p + 1.0f);
        q += std::fabs(d) / t;
    }
    const float mean = sum_t * inv;
    float sst = 0.0f;  // SST = sum (T - mean)^2, needs the mean first
    for (std::size_t i = 0; i < rows; ++i) {
        const float centred = y_true[i] - mean;
        sst += centred * centred;
    }

    // The unusual forms are the stored reports' definitions: RSquared is the ratio S / SST itself,
    // the log errors divide by inv (about n * L^2 and n * |L|), MAPE keeps the sign of T.
    MetricMap metrics;
    metrics.reserve(8);
    metrics.insert_or_assign("RootMeanSquaredError", std::sqrt(s * inv));
    metrics.insert_or_assign("MeanSquaredError", s * inv);
    metrics.insert_or_assign("MeanAbsoluteError", a * inv);
    metrics.insert_or_assign("RSquared", s / sst);
    metrics.insert_or_assign("MaxError", m);
    metrics.insert_or_assign("MeanSquaredLogError", (l * l) / inv);
    metrics.insert_or_assign("RootMeanSquaredLogError", std::sqrt(l * l) / inv);
    metrics.insert_or_assign("MeanAbsolutePercentageError", (inv * q) * 100.0f);
    return metrics;
}

}  // namespace quorvane
