// PyInit__native and its function table: the quorvane package's native module. It holds the
// statistics of the analyses (gather from one chunk of rows, merge, finalise; bodies in
// statistics_functions.cpp; records are bytes), the analyses over Arrow columns, the CSV reader and
// the drift rule's answers the command asks for.
#include <array>
#include <cstddef>
#include <utility>

#include "binding/analyzers.hpp"
#include "binding/check_operations.hpp"
#include "binding/frame.hpp"
#include "binding/module_builder.hpp"
#include "binding/native_fault.hpp"
#include "binding/parameters.hpp"
#include "binding/read_csv.hpp"
#include "binding/statistics_functions.hpp"
#include "core/checks/default_threshold.hpp"

namespace quorvane {

namespace {

using frame::ErrorRule;
using frame::FunctionDescriptor;
using namespace parameters;
namespace ops = statistics_functions;

// The package's one-call analyses: _quorvane's own bodies over columns (NumPy arrays, or Arrow
// columns read in place), so an Arrow column gives what the NumPy array of its values gives.
constexpr float kDefaultDecisionThreshold = 0.5f;

constexpr std::array<FunctionDescriptor, 35> kFunctions{{
    {"model_bias_analyzer",
     "model_bias_analyzer(feature_array, ground_truth_array, prediction_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold, prediction_label_or_threshold)\n--\n\n",
     {column("feature_array"), column("ground_truth_array"), column("prediction_array"),
      any_object("feature_label_or_threshold"), any_object("ground_truth_label_or_threshold"),
      any_object("prediction_label_or_threshold")},
     6, 6, ErrorRule::type_error, analyzers::model_bias_analyzer},
    {"data_bias_analyzer",
     "data_bias_analyzer(feature_array, ground_truth_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold)\n--\n\n",
     {column("feature_array"), column("ground_truth_array"), any_object("feature_label_or_threshold"),
      any_object("ground_truth_label_or_threshold")},
     4, 4, ErrorRule::type_error, analyzers::data_bias_analyzer},
    {"model_performance_regression", "model_performance_regression(y_pred, y_true)\n--\n\n",
     {column("y_pred"), column("y_true")}, 2, 2, ErrorRule::value_error_arrays, analyzers::model_performance_regression},
    {"model_performance_classification", "model_performance_classification(y_pred, y_true)\n--\n\n",
     {column("y_pred"), column("y_true")}, 2, 2, ErrorRule::value_error_arrays,
     analyzers::model_performance_classification},
    {"model_performance_logisitic_regression",
     "model_performance_logisitic_regression(y_pred, y_true, decision_threshold=0.5)\n--\n\n",
     {column("y_pred"), column("y_true"), float32("decision_threshold", kDefaultDecisionThreshold)}, 3, 2,
     ErrorRule::value_error_arrays, analyzers::model_performance_logisitic_regression},
    {"column_profile", "column_profile(array)\n--\n\n", {column("array")}, 1, 1, ErrorRule::type_error,
     ops::column_profile},
    {"gather_data_bias",
     "gather_data_bias(feature_array, ground_truth_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold, feature_profile=None, ground_truth_profile=None, first_row=0)\n--\n\n",
     {column("feature_array"), column("ground_truth_array"), any_object("feature_label_or_threshold"),
      any_object("ground_truth_label_or_threshold"), optional_record("feature_profile"),
      optional_record("ground_truth_profile"), row_position("first_row")},
     7, 4, ErrorRule::type_error, ops::gather_data_bias},
    {"gather_model_bias",
     "gather_model_bias(feature_array, ground_truth_array, prediction_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold, prediction_label_or_threshold, feature_profile=None, "
     "ground_truth_profile=None, prediction_profile=None, first_row=0)\n--\n\n",
     {column("feature_array"), column("ground_truth_array"), column("prediction_array"),
      any_object("feature_label_or_threshold"), any_object("ground_truth_label_or_threshold"),
      any_object("prediction_label_or_threshold"), optional_record("feature_profile"),
      optional_record("ground_truth_profile"), optional_record("prediction_profile"), row_position("first_row")},
     10, 6, ErrorRule::type_error, ops::gather_model_bias},
    {"data_bias_by_group",
     "data_bias_by_group(codes, group_count, ground_truth_array, ground_truth_label_or_threshold)\n--\n\n",
     {array("codes"), row_position("group_count"), column("ground_truth_array"),
      any_object("ground_truth_label_or_threshold")},
     4, 4, ErrorRule::type_error, ops::data_bias_by_group},
    {"model_bias_by_group",
     "model_bias_by_group(codes, group_count, ground_truth_array, prediction_array, "
     "ground_truth_label_or_threshold, prediction_label_or_threshold)\n--\n\n",
     {array("codes"), row_position("group_count"), column("ground_truth_array"), column("prediction_array"),
      any_object("ground_truth_label_or_threshold"), any_object("prediction_label_or_threshold")},
     6, 6, ErrorRule::type_error, ops::model_bias_by_group},
    {"gather_data_bias_by_group",
     "gather_data_bias_by_group(codes, group_count, ground_truth_array, ground_truth_label_or_threshold, "
     "ground_truth_profile=None, first_row=0)\n--\n\n",
     {array("codes"), row_position("group_count"), column("ground_truth_array"),
      any_object("ground_truth_label_or_threshold"), optional_record("ground_truth_profile"),
      row_position("first_row")},
     6, 4, ErrorRule::type_error, ops::gather_data_bias_by_group},
    {"gather_model_bias_by_group",
     "gather_model_bias_by_group(codes, group_count, ground_truth_array, prediction_array, "
     "ground_truth_label_or_threshold, prediction_label_or_threshold, ground_truth_profile=None, "
     "prediction_profile=None, first_row=0)\n--\n\n",
     {array("codes"), row_position("group_count"), column("ground_truth_array"), column("prediction_array"),
      any_object("ground_truth_label_or_threshold"), any_object("prediction_label_or_threshold"),
      optional_record("ground_truth_profile"), optional_record("prediction_profile"), row_position("first_row")},
     9, 6, ErrorRule::type_error, ops::gather_model_bias_by_group},
    {"gather_regression", "gather_regression(y_pred, y_true, first_row=0)\n--\n\n",
     {column("y_pred"), column("y_true"), row_position("first_row")}, 3, 2, ErrorRule::value_error_arrays,
     ops::gather_regression},
    {"gather_regression_spread", "gather_regression_spread(y_true, statistics, first_row=0)\n--\n\n",
     {column("y_true"), record("statistics"), row_position("first_row")}, 3, 2, ErrorRule::value_error_arrays,
     ops::gather_regression_spread},
    {"gather_classification", "gather_classification(y_pred, y_true, first_row=0)\n--\n\n",
     {column("y_pred"), column("y_true"), row_position("first_row")}, 3, 2, ErrorRule::value_error_arrays,
     ops::gather_classification},
    {"gather_logistic_regression",
     "gather_logistic_regression(y_pred, y_true, decision_threshold=0.5, first_row=0)\n--\n\n",
     {column("y_pred"), column("y_true"), float32("decision_threshold", 0.5f), row_position("first_row")}, 4, 2,
     ErrorRule::value_error_arrays, ops::gather_logistic_regression},
    {"arrow_missing", "arrow_missing(column)\n--\n\n", {column("column")}, 1, 1, ErrorRule::value_error,
     ops::arrow_missing},
    {"arrow_values", "arrow_values(column, keep=None)\n--\n\n", {column("column"), optional_record("keep")}, 2, 1,
     ErrorRule::value_error, ops::arrow_values},
    {"merge", "merge(left, right)\n--\n\n", {record("left"), record("right")}, 2, 2, ErrorRule::value_error,
     ops::merge},
    {"standard_errors", "standard_errors(statistics, spread=None)\n--\n\n",
     {record("statistics"), optional_record("spread")}, 2, 1, ErrorRule::value_error, ops::standard_errors},
    {"record_rows", "record_rows(statistics)\n--\n\n", {record("statistics")}, 1, 1, ErrorRule::value_error,
     ops::record_rows},
    {"record_fields", "record_fields(statistics)\n--\n\n", {record("statistics")}, 1, 1, ErrorRule::value_error,
     ops::record_fields},
    {"profile_settled", "profile_settled(profile)\n--\n\n", {record("profile")}, 1, 1, ErrorRule::value_error,
     ops::profile_settled},
    {"finalise_data_bias", "finalise_data_bias(statistics)\n--\n\n", {record("statistics")}, 1, 1,
     ErrorRule::type_error, ops::finalise_data_bias},
    {"finalise_model_bias", "finalise_model_bias(statistics)\n--\n\n", {record("statistics")}, 1, 1,
     ErrorRule::type_error, ops::finalise_model_bias},
    {"finalise_regression", "finalise_regression(statistics, spread=None)\n--\n\n",
     {record("statistics"), optional_record("spread")}, 2, 1, ErrorRule::value_error_arrays,
     ops::finalise_regression},
    {"finalise_classification", "finalise_classification(statistics)\n--\n\n", {record("statistics")}, 1, 1,
     ErrorRule::value_error_arrays, ops::finalise_classification},
    {"finalise_logistic_regression", "finalise_logistic_regression(statistics)\n--\n\n", {record("statistics")}, 1, 1,
     ErrorRule::value_error_arrays, ops::finalise_logistic_regression},
    {"metric_tables", "metric_tables()\n--\n\n", {}, 0, 0, ErrorRule::value_error, ops::metric_tables},
    {"thread_count", "thread_count()\n--\n\n", {}, 0, 0, ErrorRule::value_error, ops::thread_count},
    {"allowance_band", "allowance_band(comparison, baseline, threshold=0.10)\n--\n\n",
     {text("comparison"), float32("baseline", 0.0f), float32("threshold", default_drift_threshold)}, 3, 2,
     ErrorRule::value_error, ops::allowance_band},
    {"default_threshold", "default_threshold()\n--\n\n", {}, 0, 0, ErrorRule::value_error,
     check_operations::default_threshold},
    {"verdict_passed", "verdict_passed(document)\n--\n\n", {text("document")}, 1, 1, ErrorRule::value_error,
     check_operations::verdict_passed},
    {"checked_metrics", "checked_metrics(kind, names)\n--\n\n", {text("kind"), texts("names")}, 2, 2,
     ErrorRule::value_error, check_operations::checked_metrics},
    {"read_csv", "read_csv(path, columns, text_columns, delimiter)\n--\n\n",
     {text("path"), texts("columns"), texts("text_columns"), text("delimiter")}, 4, 4, ErrorRule::value_error,
     ops::read_csv},
}};

// The interpreter keeps pointers into these for the life of the process.
std::array<PyMethodDef, kFunctions.size()> method_definitions =
    module_builder::method_table<kFunctions>(std::make_index_sequence<kFunctions.size()>{});

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "quorvane._native",
    "The quorvane package's native module: statistics of the analyses gathered over chunks of rows, merged and "
    "finalised; the analyses over Arrow columns; the CSV reader; the drift rule's tables and bands.",
    0,
    nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace quorvane

PyMODINIT_FUNC PyInit__native(void) {
    try {
        return quorvane::module_builder::create_module(quorvane::module_definition, quorvane::method_definitions);
    } catch (const std::exception& fault) {
        quorvane::raise_native_fault(fault.what());
    } catch (...) {
        quorvane::raise_native_fault("");
    }
    return nullptr;
}
