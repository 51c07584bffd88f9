/*
 * Runs the bias and performance analyses on call arguments from Python. Each function first turns
 * the argument objects into typed inputs, returning the first read error unchanged, then creates a
 * py::AllowThreads and computes on those inputs alone. The bias analyses pass their label columns
 * to analyse_columns, while the performance ones go through with_sources, which hands the
 * prediction and truth sources to a generic lambda. Objects must be read before the AllowThreads
 * line, since Python objects may not be touched without the interpreter lock.
 */
#include "binding/analyzers.hpp"

#include <utility>

#include "core/analyses/one_call.hpp"
#include "binding/arguments.hpp"
#include "binding/label_columns.hpp"
#include "binding/number_columns.hpp"

namespace quorvane::analyzers {

using arguments::object_at;

// Each column at position i is read together with the argument at i + 3: 0 with 3, 1 with 4, 2
// with 5.
Expected<Result> model_bias_analyzer(Arguments& arguments) {
    // Predictions, then ground truth, then the feature: the first failing read is reported.
    auto prediction = read_label_input(object_at(arguments, 2), object_at(arguments, 5));
    if (!prediction) return std::move(prediction).error();
    auto ground_truth = read_label_input(object_at(arguments, 1), object_at(arguments, 4));
    if (!ground_truth) return std::move(ground_truth).error();
    auto feature = read_label_input(object_at(arguments, 0), object_at(arguments, 3));
    if (!feature) return std::move(feature).error();
    // Declared after the inputs, so it is destroyed before them: the result is built first, then
    // the lock is taken back, and only then are the inputs released.
    py::AllowThreads unlocked;
    return arguments::as_result(analyse_columns<ModelBias>(*feature, *ground_truth, *prediction));
}

// With two columns the paired argument sits at i + 2: 0 with 2 and 1 with 3.
Expected<Result> data_bias_analyzer(Arguments& arguments) {
    // Ground truth before the feature: its error wins when both fail.
    auto ground_truth = read_label_input(object_at(arguments, 1), object_at(arguments, 3));
    if (!ground_truth) return std::move(ground_truth).error();
    auto feature = read_label_input(object_at(arguments, 0), object_at(arguments, 2));
    if (!feature) return std::move(feature).error();
    py::AllowThreads unlocked;
    return arguments::as_result(analyse_columns<DataBias>(*feature, *ground_truth));
}

Expected<Result> model_performance_regression(Arguments& arguments) {
    auto inputs = read_regression_inputs(object_at(arguments, 0), object_at(arguments, 1));
    if (!inputs) return std::move(inputs).error();
    py::AllowThreads unlocked;
    // The lambda is generic so that analyse is instantiated for the source types the inputs turn
    // out to hold; predictions come first, then truth.
    return arguments::as_result(
        with_sources(*inputs, [](const auto& p, const auto& t) { return analyse<Regression>(p, t); }));
}

Expected<Result> model_performance_classification(Arguments& arguments) {
    auto inputs = read_classification_inputs(object_at(arguments, 0), object_at(arguments, 1));
    if (!inputs) return std::move(inputs).error();
    py::AllowThreads unlocked;
    return arguments::as_result(
        with_sources(*inputs, [](const auto& p, const auto& t) { return analyse<Classification>(p, t); }));
}

Expected<Result> model_performance_logisitic_regression(Arguments& arguments) {
    auto inputs = read_logistic_regression_inputs(object_at(arguments, 0), object_at(arguments, 1));
    if (!inputs) return std::move(inputs).error();
    // Read while the lock is still held, because it comes from the arguments; the lambda then uses
    // only the plain float.
    const float decision_threshold = arguments::float_at(arguments, 2);
    py::AllowThreads unlocked;
    return arguments::as_result(with_sources(*inputs, [&](const auto& p, const auto& t) {
        return analyse<LogisticRegression>(p, t, decision_threshold);
    }));
}

}  // namespace quorvane::analyzers
