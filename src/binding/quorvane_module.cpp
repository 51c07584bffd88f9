// PyInit__quorvane and its function table: one row per exported function, its body in
// analyzers.cpp or drift_checks.cpp.
#include <array>
#include <cstddef>
#include <utility>

#include "binding/analyzers.hpp"
#include "binding/drift_checks.hpp"
#include "binding/frame.hpp"
#include "binding/module_builder.hpp"
#include "binding/native_fault.hpp"
#include "binding/parameters.hpp"
#include "core/checks/default_threshold.hpp"

namespace quorvane {

namespace {

using frame::ErrorRule;
using frame::FunctionDescriptor;
using py::Ref;
using namespace parameters;

// The signature texts below spell this default out as 0.10 by hand, so a change of the constant
// has to be repeated there.
constexpr float kDefaultThreshold = default_drift_threshold;
// A power of two, so the 32-bit float holds it exactly and matches the 0.5 in the signature text.
constexpr float kDefaultDecisionThreshold = 0.5f;  // 0x3F000000

// Each row gives the name, signature text, parameters, parameter count, count of those without a
// default, error rule and body. The order of parameters is a contract with the body, which
// receives them by position. Names and texts must be NUL-terminated literals, because method_table
// passes their data() to the interpreter as C strings. The "\n--\n\n" ending lets CPython split
// the signature off as __text_signature__, leaving an empty docstring. The array size is written
// by hand and has to follow when a row is added or removed.
constexpr std::array<FunctionDescriptor, 11> kFunctions{{
    {"model_bias_analyzer",
     "model_bias_analyzer(feature_array, ground_truth_array, prediction_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold, prediction_label_or_threshold)\n--\n\n",
     {array("feature_array"), array("ground_truth_array"), array("prediction_array"),
      any_object("feature_label_or_threshold"), any_object("ground_truth_label_or_threshold"),
      any_object("prediction_label_or_threshold")},
     6, 6, ErrorRule::type_error, analyzers::model_bias_analyzer},
    {"data_bias_analyzer",
     "data_bias_analyzer(feature_array, ground_truth_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold)\n--\n\n",
     {array("feature_array"), array("ground_truth_array"), any_object("feature_label_or_threshold"),
      any_object("ground_truth_label_or_threshold")},
     4, 4, ErrorRule::type_error, analyzers::data_bias_analyzer},
    {"data_bias_runtime_check", "data_bias_runtime_check(baseline, latest, threshold=0.10)\n--\n\n",
     {metric_map("baseline"), metric_map("latest"), float32("threshold", kDefaultThreshold)},
     3, 2, ErrorRule::value_error, drift_checks::data_bias_runtime_check},
    {"data_bias_partial_check", "data_bias_partial_check(baseline, latest, metrics, threshold=0.10)\n--\n\n",
     {metric_map("baseline"), metric_map("latest"), texts("metrics"), float32("threshold", kDefaultThreshold)},
     4, 3, ErrorRule::value_error, drift_checks::data_bias_partial_check},
    {"model_bias_runtime_check", "model_bias_runtime_check(baseline, latest, threshold=0.10)\n--\n\n",
     {metric_map("baseline"), metric_map("latest"), float32("threshold", kDefaultThreshold)},
     3, 2, ErrorRule::value_error, drift_checks::model_bias_runtime_check},
    {"model_bias_partial_check", "model_bias_partial_check(baseline, latest, metrics, threshold=0.10)\n--\n\n",
     {metric_map("baseline"), metric_map("latest"), texts("metrics"), float32("threshold", kDefaultThreshold)},
     4, 3, ErrorRule::value_error, drift_checks::model_bias_partial_check},
    {"model_performance_regression", "model_performance_regression(y_pred, y_true)\n--\n\n",
     {array("y_pred"), array("y_true")},
     2, 2, ErrorRule::value_error_arrays, analyzers::model_performance_regression},
    {"model_performance_classification", "model_performance_classification(y_pred, y_true)\n--\n\n",
     {array("y_pred"), array("y_true")},
     2, 2, ErrorRule::value_error_arrays, analyzers::model_performance_classification},
    {"model_performance_logisitic_regression",
     "model_performance_logisitic_regression(y_pred, y_true, decision_threshold=0.5)\n--\n\n",
     {array("y_pred"), array("y_true"), float32("decision_threshold", kDefaultDecisionThreshold)},
     3, 2, ErrorRule::value_error_arrays, analyzers::model_performance_logisitic_regression},
    {"model_performance_runtime_entry_full",
     "model_performance_runtime_entry_full(model_type, baseline, latest, threshold=0.10)\n--\n\n",
     {text("model_type"), metric_map("baseline"), metric_map("latest"), float32("threshold", kDefaultThreshold)},
     4, 3, ErrorRule::value_error, drift_checks::model_performance_runtime_entry_full},
    {"model_performance_runtime_entry_partial",
     "model_performance_runtime_entry_partial(model_type, baseline, latest, evaluation_metrics, "
     "threshold=0.10)\n--\n\n",
     {text("model_type"), metric_map("baseline"), metric_map("latest"), texts("evaluation_metrics"),
      float32("threshold", kDefaultThreshold)},
     5, 4, ErrorRule::value_error, drift_checks::model_performance_runtime_entry_partial},
}};

// The interpreter keeps pointers into these for the life of the process.
std::array<PyMethodDef, kFunctions.size()> method_definitions =
    module_builder::method_table<kFunctions>(std::make_index_sequence<kFunctions.size()>{});

// With no slots this is single-phase initialisation: PyInit__quorvane returns the finished module,
// not this definition. It has static storage because the module keeps a pointer to it.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_quorvane",
    "Fairness and performance metrics of machine-learning models and their drift checks, "
    "implemented natively.",
    0,        // no per-module state
    nullptr,  // functions are attached after creation
    nullptr, nullptr, nullptr, nullptr,
};

// Unlike other raw pointers in this code, this one owns a strong reference, so the module stays
// alive after the importer lets go of it.
PyObject* cached_module = nullptr;

// Builds the module once and hands the same object to later calls, each with a new reference for
// the caller.
PyObject* create_module() {
    if (cached_module != nullptr) {
        Py_INCREF(cached_module);
        return cached_module;
    }
    Ref module = Ref::steal(module_builder::create_module(module_definition, method_definitions));
    if (!module) return nullptr;
    // Stored only after every function is attached, so a failed attempt leaves the cache empty and
    // the next call starts afresh. The module then has two references of ours: one taken for the
    // cache, and the one release() gives to the caller.
    cached_module = module.get();
    Py_INCREF(cached_module);
    return module.release();
}

}  // namespace

}  // namespace quorvane

// The interpreter calls this through a C interface, which a C++ exception must not cross, so
// whatever is thrown is turned into the native-fault exception. A Python-level failure needs no
// handler: create_module returns nullptr with its exception already set, and that passes straight
// through.
PyMODINIT_FUNC PyInit__quorvane(void) {
    try {
        return quorvane::create_module();
    } catch (const std::exception& fault) {
        quorvane::raise_native_fault(fault.what());
    } catch (...) {
        quorvane::raise_native_fault("");
    }
    // Reached only from the handlers; nullptr with an exception set is how an init function
    // reports a failed import.
    return nullptr;
}
