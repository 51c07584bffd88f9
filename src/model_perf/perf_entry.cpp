/*
 * Turns the two Python arrays of a performance call into float vectors and passes them to the
 * span-based kernels of the same names. Each entry point gets element kinds from determine_type,
 * converts through convert_f32 and returns the first error before any kernel runs.
 */
#include "model_perf/perf_entry.hpp"

#include <optional>

#include "data_handler/array_reader.hpp"
#include "model_perf/classification_kernels.hpp"
#include "model_perf/regression_kernels.hpp"

namespace quorvane {

Expected<std::vector<float>> convert_f32(PyObject* array, ElementKind kind) {
    // The kind matters only for this refusal; all numeric kinds share the path below, so a
    // mismatched numeric kind leaves the values unchanged.
    if (kind == ElementKind::text) return make_error("Data of type String is not supported");
    if (const std::optional<DirectArray> direct = direct_array(array)) {
        return visit_direct<double>(*direct, [](const auto& values) {
            // Through double, as the number protocol gives it: int64 items round twice.
            std::vector<float> floats(values.size());
            for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(values[i]);
            return floats;
        });
    }
    return read_floats_by_iteration(array);
}

Expected<MetricMap> model_perf_regression(PyObject* y_pred, PyObject* y_true) {
    // Each array is read under the other's kind.
    auto truth = convert_f32(y_true, determine_type(y_pred));
    if (!truth) return std::move(truth).error();
    auto predictions = convert_f32(y_pred, determine_type(y_true));
    if (!predictions) return std::move(predictions).error();
    // Explicit spans select the kernel overload instead of this PyObject* one; they borrow from
    // the local vectors, which outlive the call.
    return quorvane::model_perf_regression(std::span<const float>(*predictions), std::span<const float>(*truth));
}

Expected<MetricMap> model_perf_classification(PyObject* y_pred, PyObject* y_true) {
    const ElementKind kind = determine_type(y_pred);
    // Differing numeric kinds fail here, before any conversion; two text arrays pass and are
    // refused by convert_f32.
    if (kind != determine_type(y_true)) return make_error("Type between y_true and y_pred do not match");
    auto predictions = convert_f32(y_pred, kind);
    if (!predictions) return std::move(predictions).error();
    auto truth = convert_f32(y_true, kind);
    if (!truth) return std::move(truth).error();
    return quorvane::model_perf_classification(std::span<const float>(*predictions), std::span<const float>(*truth));
}

Expected<MetricMap> model_perf_logistic_regression(PyObject* y_pred, PyObject* y_true, float decision_threshold) {
    // Each array is read under its own kind, so mixed numeric kinds are accepted; y_true's error
    // wins if both fail.
    auto truth = convert_f32(y_true, determine_type(y_true));
    if (!truth) return std::move(truth).error();
    auto probabilities = convert_f32(y_pred, determine_type(y_pred));
    if (!probabilities) return std::move(probabilities).error();
    return quorvane::model_perf_logistic_regression(std::span<const float>(*probabilities),
                                                    std::span<const float>(*truth), decision_threshold);
}

}  // namespace quorvane
