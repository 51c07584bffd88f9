// The bodies of quorvane._native's functions: gather statistics records from arrays (one
// chunk of rows), merge two records, read and finalise a record; and the metric tables and drift
// allowance as data for the package's command and report. Gathers read the arrays with the
// interpreter and compute with its lock released (on CPython), so threads gather chunks in parallel.
#pragma once

#include "binding/frame.hpp"

namespace quorvane::statistics_functions {

using frame::Arguments;
using frame::Result;

Expected<Result> column_profile(Arguments& arguments);
Expected<Result> gather_data_bias(Arguments& arguments);
Expected<Result> gather_model_bias(Arguments& arguments);
Expected<Result> data_bias_by_group(Arguments& arguments);
Expected<Result> model_bias_by_group(Arguments& arguments);
Expected<Result> gather_data_bias_by_group(Arguments& arguments);
Expected<Result> gather_model_bias_by_group(Arguments& arguments);
Expected<Result> gather_regression(Arguments& arguments);
Expected<Result> gather_regression_spread(Arguments& arguments);
Expected<Result> gather_classification(Arguments& arguments);
Expected<Result> gather_logistic_regression(Arguments& arguments);
Expected<Result> gather_data_bias_windows(Arguments& arguments);
Expected<Result> gather_model_bias_windows(Arguments& arguments);
Expected<Result> gather_regression_windows(Arguments& arguments);
Expected<Result> gather_classification_windows(Arguments& arguments);
Expected<Result> gather_logistic_regression_windows(Arguments& arguments);
Expected<Result> arrow_missing(Arguments& arguments);
Expected<Result> arrow_values(Arguments& arguments);
Expected<Result> merge(Arguments& arguments);
Expected<Result> merged_records(Arguments& arguments);
Expected<Result> standard_errors(Arguments& arguments);
Expected<Result> standard_errors_of(Arguments& arguments);
Expected<Result> record_rows(Arguments& arguments);
Expected<Result> record_fields(Arguments& arguments);
Expected<Result> record_verified(Arguments& arguments);
Expected<Result> profile_settled(Arguments& arguments);
Expected<Result> finalise_data_bias(Arguments& arguments);
Expected<Result> finalise_model_bias(Arguments& arguments);
Expected<Result> finalise_regression(Arguments& arguments);
Expected<Result> finalise_classification(Arguments& arguments);
Expected<Result> finalise_logistic_regression(Arguments& arguments);
Expected<Result> metric_tables(Arguments& arguments);
Expected<Result> thread_count(Arguments& arguments);
Expected<Result> allowance_band(Arguments& arguments);

}  // namespace quorvane::statistics_functions
