/*
 * Adapts converted call arguments to the core analyses and checks. Each operation picks its
 * arguments by position, calls its analysis or check and wraps the outcome with as_result, so that
 * metric maps and document texts leave by one result type. The bias analyzers also label their
 * columns here, with the interpreter lock held, and release it only for the computation.
 */
#include "binding/operations.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/checks/checks.hpp"
#include "core/analyses.hpp"
#include "binding/apply_label.hpp"
#include "binding/perf_entry.hpp"

namespace quorvane::operations {

namespace {

// These accessors rely on the position and the type both being right: std::get throws
// std::bad_variant_access when the argument holds another alternative. The ones returning
// references point into arguments, which must outlive their use.
PyObject* object_at(Arguments& arguments, std::size_t index) { return std::get<PyObject*>(arguments[index]); }
const MetricMap& map_at(Arguments& arguments, std::size_t index) { return std::get<MetricMap>(arguments[index]); }
float float_at(Arguments& arguments, std::size_t index) { return std::get<float>(arguments[index]); }
const std::vector<std::string>& texts_at(Arguments& arguments, std::size_t index) {
    return std::get<std::vector<std::string>>(arguments[index]);
}
const std::string& text_at(Arguments& arguments, std::size_t index) { return std::get<std::string>(arguments[index]); }

// Moves the error or the value across, so a large metric map is not copied on its way out.
template <class T>
Expected<Result> as_result(Expected<T> outcome) {
    if (!outcome) return std::move(outcome).error();
    return Result(std::move(outcome).value());
}

}  // namespace

Expected<Result> model_bias_analyzer(Arguments& arguments) {
    // Predictions, then ground truth, then the feature: the first failing labelling is reported.
    auto predictions = apply_label(object_at(arguments, 2), object_at(arguments, 5));
    if (!predictions) return std::move(predictions).error();
    auto ground_truth = apply_label(object_at(arguments, 1), object_at(arguments, 4));
    if (!ground_truth) return std::move(ground_truth).error();
    auto feature = apply_label(object_at(arguments, 0), object_at(arguments, 3));
    if (!feature) return std::move(feature).error();
    // Declared after the last labelling because nothing below may touch a Python object. The
    // result is built before the destructor takes the lock back, and the labelled columns,
    // declared earlier, are destroyed after that, with the lock held.
    py::AllowThreads unlocked;
    return as_result(model_bias_analysis(*feature, *ground_truth, *predictions));
}

Expected<Result> data_bias_analyzer(Arguments& arguments) {
    // Ground truth before the feature: its error wins when both fail.
    auto ground_truth = apply_label(object_at(arguments, 1), object_at(arguments, 3));
    if (!ground_truth) return std::move(ground_truth).error();
    auto feature = apply_label(object_at(arguments, 0), object_at(arguments, 2));
    if (!feature) return std::move(feature).error();
    py::AllowThreads unlocked;
    return as_result(data_bias_analysis(*feature, *ground_truth));
}

Expected<Result> data_bias_runtime_check(Arguments& arguments) {
    // The quorvane:: prefix is needed: ordinary lookup of the bare name would stop at this
    // function, which takes different arguments. The same holds for the other checks below that
    // share their name with the core.
    return as_result(quorvane::data_bias_runtime_check(map_at(arguments, 0), map_at(arguments, 1), float_at(arguments, 2)));
}

Expected<Result> data_bias_partial_check(Arguments& arguments) {
    // The metric names take position 2, which moves the threshold to 3.
    return as_result(quorvane::data_bias_partial_check(map_at(arguments, 0), map_at(arguments, 1),
                                                       texts_at(arguments, 2), float_at(arguments, 3)));
}

Expected<Result> model_bias_runtime_check(Arguments& arguments) {
    return as_result(quorvane::model_bias_runtime_check(map_at(arguments, 0), map_at(arguments, 1), float_at(arguments, 2)));
}

Expected<Result> model_bias_partial_check(Arguments& arguments) {
    return as_result(quorvane::model_bias_partial_check(map_at(arguments, 0), map_at(arguments, 1),
                                                        texts_at(arguments, 2), float_at(arguments, 3)));
}

Expected<Result> model_performance_regression(Arguments& arguments) {
    // The arrays are handed on unread and with the interpreter lock held, unlike in the bias
    // analyzers, where labelling comes first.
    return as_result(model_perf_regression(object_at(arguments, 0), object_at(arguments, 1)));
}

Expected<Result> model_performance_classification(Arguments& arguments) {
    return as_result(model_perf_classification(object_at(arguments, 0), object_at(arguments, 1)));
}

Expected<Result> model_performance_logisitic_regression(Arguments& arguments) {
    return as_result(model_perf_logistic_regression(object_at(arguments, 0), object_at(arguments, 1),
                                                    float_at(arguments, 2)));
}

Expected<Result> model_performance_runtime_entry_full(Arguments& arguments) {
    // The model type comes first, so the baseline and latest maps are at 1 and 2 rather than 0 and
    // 1.
    return as_result(quorvane::model_performance_runtime_entry_full(text_at(arguments, 0), map_at(arguments, 1),
                                                                    map_at(arguments, 2), float_at(arguments, 3)));
}

Expected<Result> model_performance_runtime_entry_partial(Arguments& arguments) {
    return as_result(quorvane::model_performance_runtime_entry_partial(
        text_at(arguments, 0), map_at(arguments, 1), map_at(arguments, 2), texts_at(arguments, 3),
        float_at(arguments, 4)));
}

}  // namespace quorvane::operations
