#include "binding/number_columns.hpp"

#include "binding/array_reader.hpp"

namespace quorvane {

std::vector<float> floats_of(const DirectArray& array) {
    return visit_direct<double>(array, [](const auto& values) {
        // Through double, as the number protocol gives it: int64 items round twice.
        std::vector<float> floats(values.size());
        for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(values[i]);
        return floats;
    });
}

Expected<PerfInput> read_perf_input(PyObject* array, ElementKind kind) {
    if (kind == ElementKind::text) return make_error("Data of type String is not supported");
    if (const std::optional<DirectArray> direct = direct_array(array)) return PerfInput{direct, {}};
    if (auto text = read_text_array_as_floats(array)) {
        if (!*text) return std::move(*text).error();
        return PerfInput{std::nullopt, std::move(*text).value()};
    }
    auto floats = read_floats(array);
    if (!floats) return std::move(floats).error();
    return PerfInput{std::nullopt, std::move(floats).value()};
}

Expected<PerfInputs> read_regression_inputs(PyObject* y_pred, PyObject* y_true) {
    // Each array is read under the other's kind.
    auto truth = read_perf_input(y_true, determine_type(y_pred));
    if (!truth) return std::move(truth).error();
    auto predictions = read_perf_input(y_pred, determine_type(y_true));
    if (!predictions) return std::move(predictions).error();
    return PerfInputs{std::move(*predictions), std::move(*truth)};
}

Expected<PerfInputs> read_classification_inputs(PyObject* y_pred, PyObject* y_true) {
    const ElementKind kind = determine_type(y_pred);
    if (kind != determine_type(y_true)) return make_error("Type between y_true and y_pred do not match");
    auto predictions = read_perf_input(y_pred, kind);
    if (!predictions) return std::move(predictions).error();
    auto truth = read_perf_input(y_true, kind);
    if (!truth) return std::move(truth).error();
    return PerfInputs{std::move(*predictions), std::move(*truth)};
}

Expected<PerfInputs> read_logistic_regression_inputs(PyObject* y_pred, PyObject* y_true) {
    // Each array under its own kind, y_true first.
    auto truth = read_perf_input(y_true, determine_type(y_true));
    if (!truth) return std::move(truth).error();
    auto probabilities = read_perf_input(y_pred, determine_type(y_pred));
    if (!probabilities) return std::move(probabilities).error();
    return PerfInputs{std::move(*probabilities), std::move(*truth)};
}

}  // namespace quorvane
