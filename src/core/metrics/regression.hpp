// The eight regression metrics of model_performance_regression, on values already read as floats:
// a float vector, or a strided view straight over an array's memory. Their keys are the ones
// LinearRegressionReport reads back in a drift check.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

#include "core/error_value.hpp"
#include "core/metric_map.hpp"

namespace quorvane {

// Each sum keeps the rounding of its own sequential float32 walk, which stored baselines depend on.
struct RegressionSums {
    float s = 0.0f;      // S = sum d*d, with d = T - P
    float a = 0.0f;      // A = sum |d|
    float sum_t = 0.0f;  // sum T, for the mean
    float m = 0.0f;      // M = max(0, d...); a NaN d never wins the comparison
    float l = 0.0f;      // L = sum (log10(T + 1) - log10(P + 1))
    float q = 0.0f;      // Q = sum |d| / T, signed by T
    float sst = 0.0f;    // SST = sum (T - mean)^2, a second walk once the mean is known
};

// The metric map from the finished sums; inv = 1 / n.
MetricMap regression_metrics(const RegressionSums& sums, float inv);

// Sources have size() and operator[] giving each item as a float, or as a double that is rounded
// to float here (how the number protocol's 64-bit value reaches 32 bits).
// Errors: "Arrays have different lengths" (tested first), then "Arrays are emtpy".
template <class PredSource, class TrueSource>
Expected<MetricMap> regression_from(const PredSource& y_pred, const TrueSource& y_true) {
    if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
    if (y_true.size() == 0) return make_error("Arrays are emtpy");

    const std::size_t rows = y_true.size();
    const float inv = 1.0f / static_cast<float>(rows);
    float s = 0.0f, a = 0.0f, sum_t = 0.0f, m = 0.0f, l = 0.0f, q = 0.0f;
    for (std::size_t i = 0; i < rows; ++i) {
        const float t = static_cast<float>(y_true[i]);
        const float p = static_cast<float>(y_pred[i]);
        const float d = t - p;
        s += d * d;
        a += std::fabs(d);
        sum_t += t;
        if (d > m) m = d;
        l += std::log10(t + 1.0f) - std::log10(p + 1.0f);
        // When Q is NaN already and this row's term is NaN too, the row's NaN is kept: a NaN true
        // value followed by a 0 / -0 row gives the invalid operation's negative NaN, as stored
        // reports hold (the compiler may order a plain addition's operands either way).
        const float share = std::fabs(d) / t;
        q = std::isnan(share) ? share : q + share;
    }
    const float mean = sum_t * inv;
    float sst = 0.0f;
    for (std::size_t i = 0; i < rows; ++i) {
        const float centred = static_cast<float>(y_true[i]) - mean;
        sst += centred * centred;
    }
    const RegressionSums sums{s, a, sum_t, m, l, q, sst};
    return regression_metrics(sums, inv);
}

Expected<MetricMap> model_perf_regression(std::span<const float> y_pred, std::span<const float> y_true);

}  // namespace quorvane
