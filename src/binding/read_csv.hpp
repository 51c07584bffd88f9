// read_csv of quorvane._native: the wanted columns of a CSV file as NumPy arrays, read by
// core/reading with the interpreter lock released (on CPython).
#pragma once

#include "binding/frame.hpp"

namespace quorvane::statistics_functions {

// read_csv(path, columns, text_columns, delimiter, progress=None, progress_every=0) ->
// {"rows": int, "columns": {name: entry}, "run_rows", "run_lines"}, an entry holding "values"
// (float64) or "codes" (int32) and "dictionary" (list of str), "missing_rows" and "missing_lines"
// (int64: data rows from 0, physical lines from 1) and, if any, "first_missing" (str); run_rows and
// run_lines (int64) give the line each row ends on, in runs of consecutive lines. progress, when
// given, is called with the rows read so far every progress_every rows; what it raises ends the read.
Expected<frame::Result> read_csv(frame::Arguments& arguments);

}  // namespace quorvane::statistics_functions
