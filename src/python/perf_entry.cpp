#include "python/perf_entry.hpp"

#include <optional>
#include <span>
#include <utility>

#include "python/array_reader.hpp"
#include "core/analyses.hpp"

namespace quorvane {

namespace {

// One array of a performance call, ready for the kernels: a plain array stays in place (its view
// reads each item as the number protocol would), anything else has been read item by item.
struct PerfInput {
    std::optional<DirectArray> direct;
    std::vector<float> floats;
};

std::vector<float> floats_of(const DirectArray& array) {
    return visit_direct<double>(array, [](const auto& values) {
        // Through double, as the number protocol gives it: int64 items round twice.
        std::vector<float> floats(values.size());
        for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(values[i]);
        return floats;
    });
}

// The reading step of convert_f32, without copying a plain array. Its failures are convert_f32's.
Expected<PerfInput> read_input(PyObject* array, ElementKind kind) {
    if (kind == ElementKind::text) return make_error("Data of type String is not supported");
    if (const std::optional<DirectArray> direct = direct_array(array)) return PerfInput{direct, {}};
    auto floats = read_floats_by_iteration(array);
    if (!floats) return std::move(floats).error();
    return PerfInput{std::nullopt, std::move(floats).value()};
}

// Runs kernel(y_pred source, y_true source): over both arrays' memory when both are plain arrays,
// else over float vectors (a plain array beside an iterated one is copied to floats first).
template <class Kernel>
Expected<MetricMap> with_sources(PerfInput& pred, PerfInput& truth, Kernel kernel) {
    if (pred.direct && truth.direct) {
        return visit_direct<double>(*pred.direct, [&](const auto& pred_values) {
            return visit_direct<double>(*truth.direct,
                                        [&](const auto& true_values) { return kernel(pred_values, true_values); });
        });
    }
    if (pred.direct) pred.floats = floats_of(*pred.direct);
    if (truth.direct) truth.floats = floats_of(*truth.direct);
    return kernel(std::span<const float>(pred.floats), std::span<const float>(truth.floats));
}

}  // namespace

Expected<std::vector<float>> convert_f32(PyObject* array, ElementKind kind) {
    auto input = read_input(array, kind);
    if (!input) return std::move(input).error();
    if (input->direct) return floats_of(*input->direct);
    return std::move(input->floats);
}

Expected<MetricMap> model_perf_regression(PyObject* y_pred, PyObject* y_true) {
    // Each array is read under the other's kind.
    auto truth = read_input(y_true, determine_type(y_pred));
    if (!truth) return std::move(truth).error();
    auto predictions = read_input(y_pred, determine_type(y_true));
    if (!predictions) return std::move(predictions).error();
    return with_sources(*predictions, *truth, [](const auto& p, const auto& t) { return regression_analysis(p, t); });
}

Expected<MetricMap> model_perf_classification(PyObject* y_pred, PyObject* y_true) {
    const ElementKind kind = determine_type(y_pred);
    if (kind != determine_type(y_true)) return make_error("Type between y_true and y_pred do not match");
    auto predictions = read_input(y_pred, kind);
    if (!predictions) return std::move(predictions).error();
    auto truth = read_input(y_true, kind);
    if (!truth) return std::move(truth).error();
    return with_sources(*predictions, *truth,
                        [](const auto& p, const auto& t) { return classification_analysis(p, t); });
}

Expected<MetricMap> model_perf_logistic_regression(PyObject* y_pred, PyObject* y_true, float decision_threshold) {
    auto truth = read_input(y_true, determine_type(y_true));
    if (!truth) return std::move(truth).error();
    auto probabilities = read_input(y_pred, determine_type(y_pred));
    if (!probabilities) return std::move(probabilities).error();
    return with_sources(*probabilities, *truth, [&](const auto& p, const auto& t) {
        return logistic_regression_analysis(p, t, decision_threshold);
    });
}

}  // namespace quorvane
