// The feature statistics' functions of quorvane._native: gather the statistics of a window's input
// columns (numbers read in place, categories as codes and a dictionary), merge two records, the
// summary of a record's columns, a numeric column's buckets, and the distances between two records'
// columns. Their table rows
// are here too, joined to the module's table in native_module.cpp.
#pragma once

#include <array>

#include "binding/frame.hpp"
#include "binding/parameters.hpp"

namespace quorvane::feature_functions {

using frame::Arguments;
using frame::Result;

// Slot 0 of `arguments` holds the names and slot 1 the columns, in the order of the table row
// below. With names ["age", "city"], the second column could be the tuple ([0, 1, -1], ["Oslo",
// "Rome"]), which reads as Oslo, Rome and a missing row. An error value from here reaches Python
// as TypeError, while the other four rows map theirs to ValueError.
Expected<Result> gather_features(Arguments& arguments);
// Records gathered chunk by chunk are combined here before they are summarised or compared. The
// order of the two counts: left stands for the earlier rows.
Expected<Result> merge_features(Arguments& arguments);
// Works from the record alone, so the rows it was gathered over need not be at hand.
Expected<Result> feature_summary(Arguments& arguments);
// The two sides are not interchangeable: baseline decides which columns are reported and supplies
// the deviation that scales the Wasserstein distance, so swapping the arguments changes the
// answer.
Expected<Result> feature_distances(Arguments& arguments);
// Slot 0 is the record and slot 1 the column's name. Since values are rounded toward zero, a
// bucket's reported value is its lower edge for positive numbers and its upper edge for negative
// ones.
Expected<Result> feature_buckets(Arguments& arguments);

// Rows are filled by position: name, doc, parameters, parameter count, required count, error rule,
// operation. The counts are written by hand and must agree with the parameter list, whose unused
// slots stay blank. Name and doc reach CPython through data() as C strings, so they must be
// null-terminated literals. A row added without raising the 5 fails to compile; a 5 raised without
// a row leaves a blank descriptor with a null operation.
inline constexpr std::array<frame::FunctionDescriptor, 5> kFunctions{{
    {"gather_features", "gather_features(names, columns)\n--\n\n"
     "The feature statistics record of one chunk of columns: names are the columns' names, columns\n"
     "one entry per name, either a one-dimensional NumPy array of float64, float32, int64, int32 or\n"
     "int16 numbers (NaN is missing) or a tuple (codes, dictionary) of an int64 array of codes into\n"
     "dictionary, a list of str (a negative code is missing). Every column has the same rows.",
     {parameters::texts("names"), parameters::any_object("columns")}, 2, 2, frame::ErrorRule::type_error,
     gather_features},
    {"merge_features", "merge_features(left, right)\n--\n\n"
     "The feature statistics record of the rows of left followed by those of right, two feature\n"
     "statistics records of the same columns.",
     {parameters::record("left"), parameters::record("right")}, 2, 2, frame::ErrorRule::value_error, merge_features},
    {"feature_summary", "feature_summary(statistics)\n--\n\n"
     "One dict per column of statistics, a feature statistics record: its name, kind (\"numbers\" or\n"
     "\"categories\"), rows and missing rows, and for numbers the infinities, the finite values' count,\n"
     "sum, sum of squares, mean, standard deviation, minimum and maximum and the buckets used; for\n"
     "categories the count of each value.",
     {parameters::record("statistics")}, 1, 1, frame::ErrorRule::value_error, feature_summary},
    {"feature_distances", "feature_distances(baseline, latest)\n--\n\n"
     "One dict per column of baseline, a feature statistics record, against the same column of\n"
     "latest: the distances (Kolmogorov-Smirnov, Wasserstein in baseline deviations, stability\n"
     "index, Jensen-Shannon, the share of new values, the missing shares and their change) and the\n"
     "p-values of the change in distribution and in the missing share.",
     {parameters::record("baseline"), parameters::record("latest")}, 2, 2, frame::ErrorRule::value_error,
     feature_distances},
    {"feature_buckets", "feature_buckets(statistics, column)\n--\n\n"
     "The buckets of finite values of the numeric column named column of statistics, a feature\n"
     "statistics record, in ascending order: a tuple (values, counts) of a float64 array of each\n"
     "bucket's value nearest zero (its values rounded toward zero to the bucket's bits) and a uint64\n"
     "array of the number of values in it.",
     {parameters::record("statistics"), parameters::text("column")}, 2, 2, frame::ErrorRule::value_error,
     feature_buckets},
}};

}  // namespace quorvane::feature_functions
