// read_csv of quorvane._native: the wanted columns of a CSV file as NumPy arrays, read by
// core/reading with the interpreter lock released (on CPython).
#pragma once

#include "binding/frame.hpp"

namespace quorvane::statistics_functions {

// read_csv(path, columns, text_columns, delimiter) -> {"rows": int, "columns": {name: entry}}, an
// entry holding "values" (float64) or "codes" (int32) and "dictionary" (list of str), and
// "missing_rows" and "missing_lines" (int64: data rows from 0, physical lines from 1).
Expected<frame::Result> read_csv(frame::Arguments& arguments);

}  // namespace quorvane::statistics_functions
