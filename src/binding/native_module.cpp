// PyInit__native and its function table: the quorvane package's native module. It holds the
// statistics of the analyses (gather from one chunk of rows, merge, finalise; bodies in
// statistics_functions.cpp; records are bytes), the analyses over Arrow columns, the CSV reader and
// the drift rule's answers the command asks for.
#include <array>
#include <cstddef>
#include <utility>

#include "binding/analyzers.hpp"
#include "binding/check_operations.hpp"
#include "binding/feature_functions.hpp"
#include "binding/frame.hpp"
#include "binding/json_functions.hpp"
#include "binding/module_builder.hpp"
#include "binding/native_fault.hpp"
#include "binding/parameters.hpp"
#include "binding/read_csv.hpp"
#include "binding/statistics_functions.hpp"
#include "binding/window_functions.hpp"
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

// Rows are filled by position: name, doc, parameters, parameter count, required count, error rule,
// operation. The required count covers a leading run, so optional parameters must come last:
// gather_data_bias has 7 and 4, leaving the two profiles and first_row optional. The signature in
// the doc is only text; a default takes effect through the parameter entry, so change both
// together. The longest row, gather_model_bias_windows, uses all 11 slots of kMaxParameters, and a
// longer one needs that constant raised. The order of the parameters is also the order of the
// slots the operation reads.
constexpr std::array<FunctionDescriptor, 43> kPackageFunctions{{
    {"model_bias_analyzer",
     "model_bias_analyzer(feature_array, ground_truth_array, prediction_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold, prediction_label_or_threshold)\n--\n\n"
     "quorvane.model_bias_analyzer over columns: NumPy arrays as _quorvane reads them, or Arrow\n"
     "columns read in place, giving what the NumPy array of the same values gives. feature_array,\n"
     "ground_truth_array and prediction_array are the columns; feature_label_or_threshold,\n"
     "ground_truth_label_or_threshold and prediction_label_or_threshold label them. Returns the\n"
     "twelve metrics; raises TypeError as _quorvane does.",
     {column("feature_array"), column("ground_truth_array"), column("prediction_array"),
      any_object("feature_label_or_threshold"), any_object("ground_truth_label_or_threshold"),
      any_object("prediction_label_or_threshold")},
     6, 6, ErrorRule::type_error, analyzers::model_bias_analyzer},
    {"data_bias_analyzer",
     "data_bias_analyzer(feature_array, ground_truth_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold)\n--\n\n"
     "quorvane.data_bias_analyzer over columns: NumPy arrays as _quorvane reads them, or Arrow\n"
     "columns read in place. feature_array and ground_truth_array are the columns;\n"
     "feature_label_or_threshold and ground_truth_label_or_threshold label them. Returns the seven\n"
     "metrics; raises TypeError as _quorvane does.",
     {column("feature_array"), column("ground_truth_array"), any_object("feature_label_or_threshold"),
      any_object("ground_truth_label_or_threshold")},
     4, 4, ErrorRule::type_error, analyzers::data_bias_analyzer},
    {"model_performance_regression", "model_performance_regression(y_pred, y_true)\n--\n\n"
     "quorvane.model_performance_regression over columns (NumPy or Arrow): y_pred the predictions,\n"
     "y_true the true values. Returns the eight metrics; raises ValueError as _quorvane does.",
     {column("y_pred"), column("y_true")}, 2, 2, ErrorRule::value_error_arrays, analyzers::model_performance_regression},
    {"model_performance_classification", "model_performance_classification(y_pred, y_true)\n--\n\n"
     "quorvane.model_performance_classification over columns (NumPy or Arrow): y_pred the\n"
     "predicted classes, y_true the true ones. Returns the seven metrics; raises ValueError as\n"
     "_quorvane does.",
     {column("y_pred"), column("y_true")}, 2, 2, ErrorRule::value_error_arrays,
     analyzers::model_performance_classification},
    {"model_performance_logisitic_regression",
     "model_performance_logisitic_regression(y_pred, y_true, decision_threshold=0.5)\n--\n\n"
     "quorvane.model_performance_logisitic_regression over columns (NumPy or Arrow): y_pred the\n"
     "probabilities, y_true the true classes, decision_threshold the probability from which a\n"
     "prediction is class 1. Returns the eight metrics; raises ValueError as _quorvane does.",
     {column("y_pred"), column("y_true"), float32("decision_threshold", kDefaultDecisionThreshold)}, 3, 2,
     ErrorRule::value_error_arrays, analyzers::model_performance_logisitic_regression},
    {"column_profile", "column_profile(array)\n--\n\n"
     "The record of what decides how a column is labelled (label or threshold), for one chunk:\n"
     "array is the chunk. Profiles merge; quorvane.ColumnProfile wraps the record.",
     {column("array")}, 1, 1, ErrorRule::type_error,
     ops::column_profile},
    {"gather_data_bias",
     "gather_data_bias(feature_array, ground_truth_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold, feature_profile=None, ground_truth_profile=None, first_row=0)\n--\n\n"
     "The statistics record of data_bias_analyzer over one chunk. feature_array,\n"
     "ground_truth_array, feature_label_or_threshold and ground_truth_label_or_threshold are that\n"
     "function's; feature_profile and ground_truth_profile are merged profile records of the whole\n"
     "columns (None: label by the chunk); first_row is the chunk's first row in the whole data.",
     {column("feature_array"), column("ground_truth_array"), any_object("feature_label_or_threshold"),
      any_object("ground_truth_label_or_threshold"), optional_record("feature_profile"),
      optional_record("ground_truth_profile"), row_position("first_row")},
     7, 4, ErrorRule::type_error, ops::gather_data_bias},
    {"gather_model_bias",
     "gather_model_bias(feature_array, ground_truth_array, prediction_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold, prediction_label_or_threshold, feature_profile=None, "
     "ground_truth_profile=None, prediction_profile=None, first_row=0)\n--\n\n"
     "The statistics record of model_bias_analyzer over one chunk. feature_array,\n"
     "ground_truth_array, prediction_array, feature_label_or_threshold,\n"
     "ground_truth_label_or_threshold and prediction_label_or_threshold are that function's;\n"
     "feature_profile, ground_truth_profile and prediction_profile are merged profile records of\n"
     "the whole columns (None: label by the chunk); first_row is the chunk's first row in the\n"
     "whole data.",
     {column("feature_array"), column("ground_truth_array"), column("prediction_array"),
      any_object("feature_label_or_threshold"), any_object("ground_truth_label_or_threshold"),
      any_object("prediction_label_or_threshold"), optional_record("feature_profile"),
      optional_record("ground_truth_profile"), optional_record("prediction_profile"), row_position("first_row")},
     10, 6, ErrorRule::type_error, ops::gather_model_bias},
    {"data_bias_by_group",
     "data_bias_by_group(codes, group_count, ground_truth_array, ground_truth_label_or_threshold)\n--\n\n"
     "data_bias_analyzer for every group in one pass: a list of group_count results, each a metric\n"
     "dict or the error text of an empty facet. codes holds each row's group (int64, 0 to\n"
     "group_count - 1); ground_truth_array and ground_truth_label_or_threshold are as in\n"
     "data_bias_analyzer.",
     {array("codes"), row_position("group_count"), column("ground_truth_array"),
      any_object("ground_truth_label_or_threshold")},
     4, 4, ErrorRule::type_error, ops::data_bias_by_group},
    {"model_bias_by_group",
     "model_bias_by_group(codes, group_count, ground_truth_array, prediction_array, "
     "ground_truth_label_or_threshold, prediction_label_or_threshold)\n--\n\n"
     "model_bias_analyzer for every group in one pass: a list of group_count results, each a\n"
     "metric dict or the error text of an empty facet. codes holds each row's group (int64, 0 to\n"
     "group_count - 1); ground_truth_array, prediction_array, ground_truth_label_or_threshold and\n"
     "prediction_label_or_threshold are as in model_bias_analyzer.",
     {array("codes"), row_position("group_count"), column("ground_truth_array"), column("prediction_array"),
      any_object("ground_truth_label_or_threshold"), any_object("prediction_label_or_threshold")},
     6, 6, ErrorRule::type_error, ops::model_bias_by_group},
    {"gather_data_bias_by_group",
     "gather_data_bias_by_group(codes, group_count, ground_truth_array, ground_truth_label_or_threshold, "
     "ground_truth_profile=None, first_row=0)\n--\n\n"
     "A list of group_count data bias statistics records over one chunk, one per group (the group\n"
     "as facet a). codes holds each row's group (int64); ground_truth_array and\n"
     "ground_truth_label_or_threshold are as in data_bias_analyzer; ground_truth_profile is the\n"
     "whole column's merged profile record; first_row is the chunk's first row in the whole data.",
     {array("codes"), row_position("group_count"), column("ground_truth_array"),
      any_object("ground_truth_label_or_threshold"), optional_record("ground_truth_profile"),
      row_position("first_row")},
     6, 4, ErrorRule::type_error, ops::gather_data_bias_by_group},
    {"gather_model_bias_by_group",
     "gather_model_bias_by_group(codes, group_count, ground_truth_array, prediction_array, "
     "ground_truth_label_or_threshold, prediction_label_or_threshold, ground_truth_profile=None, "
     "prediction_profile=None, first_row=0)\n--\n\n"
     "A list of group_count model bias statistics records over one chunk, one per group (the group\n"
     "as facet a). codes holds each row's group (int64); ground_truth_array, prediction_array,\n"
     "ground_truth_label_or_threshold and prediction_label_or_threshold are as in\n"
     "model_bias_analyzer; ground_truth_profile and prediction_profile are the whole columns'\n"
     "merged profile records; first_row is the chunk's first row in the whole data.",
     {array("codes"), row_position("group_count"), column("ground_truth_array"), column("prediction_array"),
      any_object("ground_truth_label_or_threshold"), any_object("prediction_label_or_threshold"),
      optional_record("ground_truth_profile"), optional_record("prediction_profile"), row_position("first_row")},
     9, 6, ErrorRule::type_error, ops::gather_model_bias_by_group},
    {"gather_regression", "gather_regression(y_pred, y_true, first_row=0)\n--\n\n"
     "The statistics record of model_performance_regression over one chunk: y_pred and y_true cut\n"
     "to the chunk, first_row the chunk's first row in the whole data.",
     {column("y_pred"), column("y_true"), row_position("first_row")}, 3, 2, ErrorRule::value_error_arrays,
     ops::gather_regression},
    {"gather_regression_spread", "gather_regression_spread(y_true, statistics, first_row=0)\n--\n\n"
     "The spread record of one chunk of y_true around the mean of statistics, a merged regression\n"
     "record; first_row is the chunk's first row in the whole data. RSquared of merged chunks\n"
     "needs it.",
     {column("y_true"), record("statistics"), row_position("first_row")}, 3, 2, ErrorRule::value_error_arrays,
     ops::gather_regression_spread},
    {"gather_classification", "gather_classification(y_pred, y_true, first_row=0)\n--\n\n"
     "The statistics record of model_performance_classification over one chunk: y_pred and y_true\n"
     "cut to the chunk, first_row the chunk's first row in the whole data.",
     {column("y_pred"), column("y_true"), row_position("first_row")}, 3, 2, ErrorRule::value_error_arrays,
     ops::gather_classification},
    {"gather_logistic_regression",
     "gather_logistic_regression(y_pred, y_true, decision_threshold=0.5, first_row=0)\n--\n\n"
     "The statistics record of model_performance_logisitic_regression over one chunk: y_pred,\n"
     "y_true and decision_threshold as that function takes them, first_row the chunk's first row\n"
     "in the whole data.",
     {column("y_pred"), column("y_true"), float32("decision_threshold", 0.5f), row_position("first_row")}, 4, 2,
     ErrorRule::value_error_arrays, ops::gather_logistic_regression},
    {"gather_data_bias_windows",
     "gather_data_bias_windows(feature_array, ground_truth_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold, feature_profile, ground_truth_profile, starts, stops)\n--\n\n"
     "gather_data_bias(feature_array, ground_truth_array, feature_label_or_threshold,\n"
     "ground_truth_label_or_threshold, feature_profile, ground_truth_profile) over each window\n"
     "[starts[i], stops[i]) of the whole columns (starts and stops int64 arrays), first_row 0 in\n"
     "each, computed at once on every core. A list of records, None for a window whose gather\n"
     "fails (gather it alone for the error); None when a column is not a plain NumPy array of\n"
     "numbers (gather window by window).",
     {column("feature_array"), column("ground_truth_array"), any_object("feature_label_or_threshold"),
      any_object("ground_truth_label_or_threshold"), optional_record("feature_profile"),
      optional_record("ground_truth_profile"), array("starts"), array("stops")},
     8, 8, ErrorRule::type_error, ops::gather_data_bias_windows},
    {"gather_model_bias_windows",
     "gather_model_bias_windows(feature_array, ground_truth_array, prediction_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold, prediction_label_or_threshold, feature_profile, ground_truth_profile, "
     "prediction_profile, starts, stops)\n--\n\n"
     "gather_model_bias(feature_array, ground_truth_array, prediction_array,\n"
     "feature_label_or_threshold, ground_truth_label_or_threshold, prediction_label_or_threshold,\n"
     "feature_profile, ground_truth_profile, prediction_profile) over each window [starts[i],\n"
     "stops[i]) of the whole columns, as gather_data_bias_windows gathers its windows.",
     {column("feature_array"), column("ground_truth_array"), column("prediction_array"),
      any_object("feature_label_or_threshold"), any_object("ground_truth_label_or_threshold"),
      any_object("prediction_label_or_threshold"), optional_record("feature_profile"),
      optional_record("ground_truth_profile"), optional_record("prediction_profile"), array("starts"),
      array("stops")},
     11, 11, ErrorRule::type_error, ops::gather_model_bias_windows},
    {"gather_regression_windows", "gather_regression_windows(y_pred, y_true, starts, stops)\n--\n\n"
     "gather_regression(y_pred, y_true) over each window [starts[i], stops[i]) of the whole\n"
     "columns, as gather_data_bias_windows gathers its windows.",
     {column("y_pred"), column("y_true"), array("starts"), array("stops")}, 4, 4, ErrorRule::value_error_arrays,
     ops::gather_regression_windows},
    {"gather_classification_windows", "gather_classification_windows(y_pred, y_true, starts, stops)\n--\n\n"
     "gather_classification(y_pred, y_true) over each window [starts[i], stops[i]) of the whole\n"
     "columns, as gather_data_bias_windows gathers its windows.",
     {column("y_pred"), column("y_true"), array("starts"), array("stops")}, 4, 4, ErrorRule::value_error_arrays,
     ops::gather_classification_windows},
    {"gather_logistic_regression_windows",
     "gather_logistic_regression_windows(y_pred, y_true, decision_threshold, starts, stops)\n--\n\n"
     "gather_logistic_regression(y_pred, y_true, decision_threshold) over each window [starts[i], stops[i]) of the whole\n"
     "columns, as gather_data_bias_windows gathers its windows.",
     {column("y_pred"), column("y_true"), float32("decision_threshold", 0.5f), array("starts"), array("stops")}, 5,
     5, ErrorRule::value_error_arrays, ops::gather_logistic_regression_windows},
    {"arrow_missing", "arrow_missing(column)\n--\n\n"
     "The missing rows of an Arrow column: bytes with one byte per row, 1 where null or a float\n"
     "NaN; None when column has none.",
     {column("column")}, 1, 1, ErrorRule::value_error,
     ops::arrow_missing},
    {"arrow_values", "arrow_values(column, keep=None)\n--\n\n"
     "The values of an Arrow column as NumPy would hold them: a list of str for texts, else\n"
     "(bytes, dtype) of int64 or float64 values. column is the Arrow column; keep, when given, is\n"
     "one byte per row, non-zero for the rows to keep.",
     {column("column"), optional_record("keep")}, 2, 1,
     ErrorRule::value_error, ops::arrow_values},
    {"merge", "merge(left, right)\n--\n\n"
     "The record of the rows of left followed by the rows of right, two records of the same kind.",
     {record("left"), record("right")}, 2, 2, ErrorRule::value_error,
     ops::merge},
    {"merged_records", "merged_records(records)\n--\n\n"
     "The record of the rows of each record of the list records in turn: what merging them one\n"
     "after another gives (the first record itself when it is the only one), merged on every core;\n"
     "raises the error of the first merge that fails in that order.",
     {any_object("records")}, 1, 1, ErrorRule::value_error, ops::merged_records},
    {"standard_errors", "standard_errors(statistics, spread=None)\n--\n\n"
     "The standard error of every metric that statistics, a record, finalises to, under the same\n"
     "keys; spread is the merged spread record a merged regression record needs.",
     {record("statistics"), optional_record("spread")}, 2, 1, ErrorRule::value_error, ops::standard_errors},
    {"standard_errors_of", "standard_errors_of(records)\n--\n\n"
     "standard_errors(record) of each record of the list records, in their order, computed at once\n"
     "on every core; raises the first record's error in that order.",
     {any_object("records")}, 1, 1, ErrorRule::value_error, ops::standard_errors_of},
    {"record_rows", "record_rows(statistics)\n--\n\n"
     "The number of rows that statistics, a record, was gathered over.",
     {record("statistics")}, 1, 1, ErrorRule::value_error,
     ops::record_rows},
    {"record_fields", "record_fields(statistics)\n--\n\n"
     "The counts and totals held in statistics, a record, by name (for the command's summaries).",
     {record("statistics")}, 1, 1, ErrorRule::value_error,
     ops::record_fields},
    {"record_verified", "record_verified(record)\n--\n\n"
     "True when record, a statistics or profile record that reads, carried a checksum (version 3\n"
     "on), which matched; False for a record of an earlier version, which has none. ValueError for\n"
     "bytes that are not a record or are damaged.",
     {record("record")}, 1, 1, ErrorRule::value_error,
     ops::record_verified},
    {"profile_settled", "profile_settled(profile)\n--\n\n"
     "1 when no later rows can change how the column of profile, a profile record, is labelled;\n"
     "else 0.",
     {record("profile")}, 1, 1, ErrorRule::value_error,
     ops::profile_settled},
    {"finalise_data_bias", "finalise_data_bias(statistics)\n--\n\n"
     "The seven metrics of data_bias_analyzer from statistics, a data bias record; TypeError \"No\n"
     "deviation\" when a facet is empty.",
     {record("statistics")}, 1, 1,
     ErrorRule::type_error, ops::finalise_data_bias},
    {"finalise_model_bias", "finalise_model_bias(statistics)\n--\n\n"
     "The twelve metrics of model_bias_analyzer from statistics, a model bias record; TypeError\n"
     "\"no deviaton\" when a facet is empty.",
     {record("statistics")}, 1, 1,
     ErrorRule::type_error, ops::finalise_model_bias},
    {"finalise_regression", "finalise_regression(statistics, spread=None)\n--\n\n"
     "The eight metrics of model_performance_regression from statistics, a regression record;\n"
     "spread is the merged spread record that merged statistics need (None for a single gather).",
     {record("statistics"), optional_record("spread")}, 2, 1, ErrorRule::value_error_arrays,
     ops::finalise_regression},
    {"finalise_classification", "finalise_classification(statistics)\n--\n\n"
     "The seven metrics of model_performance_classification from statistics, a classification\n"
     "record.",
     {record("statistics")}, 1, 1,
     ErrorRule::value_error_arrays, ops::finalise_classification},
    {"finalise_logistic_regression", "finalise_logistic_regression(statistics)\n--\n\n"
     "The eight metrics of model_performance_logisitic_regression from statistics, a logistic\n"
     "regression record.",
     {record("statistics")}, 1, 1,
     ErrorRule::value_error_arrays, ops::finalise_logistic_regression},
    {"metric_tables", "metric_tables()\n--\n\n"
     "Every metric of every report kind as JSON: per kind, its report key, the name a partial\n"
     "check takes, its failure key and its drift rule. Takes no parameters.",
     {}, 0, 0, ErrorRule::value_error, ops::metric_tables},
    {"thread_count", "thread_count()\n--\n\n"
     "The threads the analyses use on large arrays: one per core this process may run on, at most\n"
     "16. Takes no parameters.",
     {}, 0, 0, ErrorRule::value_error, ops::thread_count},
    {"allowance_band", "allowance_band(comparison, baseline, threshold=0.10)\n--\n\n"
     "The latest values that pass against baseline under a drift rule, as {\"low\": ..., \"high\":\n"
     "...}: comparison is the rule (\"magnitude\", \"rise\" or \"fall\"), threshold the relative\n"
     "threshold.",
     {text("comparison"), float32("baseline", 0.0f), float32("threshold", default_drift_threshold)}, 3, 2,
     ErrorRule::value_error, ops::allowance_band},
    {"default_threshold", "default_threshold()\n--\n\n"
     "The drift checks' default relative threshold, 0.1 rounded to 32 bits. Takes no parameters.",
     {}, 0, 0, ErrorRule::value_error,
     check_operations::default_threshold},
    {"verdict_passed", "verdict_passed(document)\n--\n\n"
     "1 when document, a drift check's verdict, says the check passed; else 0.",
     {text("document")}, 1, 1, ErrorRule::value_error,
     check_operations::verdict_passed},
    {"checked_metrics", "checked_metrics(kind, names)\n--\n\n"
     "The report keys, as a JSON list, that the partial check of kind compares for the metric\n"
     "names given in names (each once, in the order first named); ValueError for a name it\n"
     "refuses.",
     {text("kind"), texts("names")}, 2, 2,
     ErrorRule::value_error, check_operations::checked_metrics},
    {"read_csv", "read_csv(path, columns, text_columns, delimiter, progress=None, progress_every=0)\n--\n\n"
     "The wanted columns of a CSV file as NumPy arrays. path is the file, columns the names to\n"
     "read, text_columns those of them read as text (codes and a dictionary), delimiter the one-\n"
     "character separator. Returns {\"rows\": n, \"columns\": {name: entry}, \"run_rows\": ...,\n"
     "\"run_lines\": ...} with each entry's values or codes, its missing rows and lines and its first\n"
     "missing cell, and the line each row ends on in runs. progress, when not None, is called with\n"
     "the rows read so far every progress_every rows; an exception it raises ends the read.",
     {text("path"), texts("columns"), texts("text_columns"), text("delimiter"), any_object("progress"),
      row_position("progress_every")}, 6, 4, ErrorRule::value_error,
     ops::read_csv},
}};

// The feature statistics' functions (feature_functions.hpp), the windows' (window_functions.hpp) and
// the JSON writer (json_functions.hpp) follow the table above.
template <std::size_t A, std::size_t B>
constexpr std::array<FunctionDescriptor, A + B> joined(const std::array<FunctionDescriptor, A>& first,
                                                       const std::array<FunctionDescriptor, B>& second) {
    // The braces value-initialise every row, which a constant expression needs before C++20 and
    // which gives the loops below something to assign to. No blank row survives, because the two
    // loops together write exactly A + B rows.
    std::array<FunctionDescriptor, A + B> all{};
    // Rows are copied by value, but their string views still point at the same literals and their
    // operation pointers at the same functions. Those last for the life of the program, so the
    // joined table does not depend on the arrays it was copied from, including the temporaries of
    // a nested join.
    for (std::size_t i = 0; i < A; ++i) all[i] = first[i];
    // The offset A puts the second table directly behind the first. In the innermost join below A
    // is 43 and B is 5, so the feature rows take indexes 43 to 47 and the next table starts at 48.
    for (std::size_t i = 0; i < B; ++i) all[A + i] = second[i];
    // The size A + B is part of the type returned, so an outer join deduces its own A from it and
    // no total has to be kept by hand when one of the tables grows.
    return all;
}
// Joined at compile time, in static storage, because the table is itself a template argument:
// method_table makes one entry function per index, and that index is how a call finds its
// descriptor, as CPython does not tell a C function which row it was called through. A call thus
// goes from entry to frame::call with kFunctions[Index], and from there to the operation. Python
// code looks functions up by name, so rows may be reordered, but a name must be unique across the
// joined tables because they share one module. A new table needs only one more join here.
constexpr auto kFunctions =
    joined(joined(joined(kPackageFunctions, feature_functions::kFunctions), window_functions::kFunctions),
           json_functions::kFunctions);

// The interpreter keeps pointers into these for the life of the process.
std::array<PyMethodDef, kFunctions.size()> method_definitions =
    module_builder::method_table<kFunctions>(std::make_index_sequence<kFunctions.size()>{});

// The methods field is null on purpose: create_module receives the functions separately with their
// count. method_definitions has no null row at its end, so PyModule_Create would read past it if
// it were named here. The 0 is the size of per-module state; there is none, hence no traverse,
// clear or free function either. Null slots mean single-phase initialisation, where PyInit returns
// the finished module. The object is not const and must have static storage, since the interpreter
// writes to its head and modules keep a pointer to it.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "quorvane._native",
    "The quorvane package's native module: statistics of the analyses gathered over chunks of rows, merged and "
    "finalised; the feature statistics and their distances; the analyses over Arrow columns; the CSV reader; the "
    "rows cut into windows; the drift rule's tables and bands.",
    0,
    nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace quorvane

// The import system finds this function by its name, PyInit_ followed by the last part of the
// module's name, so _native gives the double underscore; renaming the module means changing this,
// the definition's name and the built library's file name together. PyMODINIT_FUNC gives it C
// linkage and exports it, and it stands outside the namespace like other C entry points. The
// caller holds the interpreter lock and expects either a new reference to the module or null with
// an exception set.
PyMODINIT_FUNC PyInit__native(void) {
    // The caller is C code in the interpreter, which cannot handle a C++ exception, so whatever
    // building the module throws is turned into a Python exception here. Calls made later do not
    // pass through this block; they enter by way of frame::call, which is noexcept and deals with
    // its own faults.
    try {
        // Both arguments are statics of this library, initialised while it is loaded and so before
        // the import system can call this function. The number of functions is deduced from the
        // array's type, which follows the joined table. A Python-level failure comes back as null
        // with its exception already set and is returned as it is, without touching the handlers
        // below.
        return quorvane::module_builder::create_module(quorvane::module_definition, quorvane::method_definitions);
    } catch (const std::exception& fault) {
        // The message is used while `fault` is still alive. The exception set is a subclass of
        // BaseException, so an `except Exception` or `except ImportError` around the import does
        // not catch it.
        quorvane::raise_native_fault(fault.what());
    } catch (...) {
        // Something thrown that is not a std::exception has no message to pass on, and the empty
        // string asks raise_native_fault for its generic text.
        quorvane::raise_native_fault("");
    }
    // Reached only from the handlers, with the native-fault exception set. Both halves matter: the
    // import system reports a null without an exception as a SystemError, and the same goes for a
    // module returned with an exception still pending.
    return nullptr;
}
