// The entry operation of each exported function: converted arguments in, a metric map, a
// document text or an error value out.
#pragma once

#include "binding/frame.hpp"

namespace quorvane::operations {

using frame::Arguments;
using frame::Result;

Expected<Result> model_bias_analyzer(Arguments& arguments);
Expected<Result> data_bias_analyzer(Arguments& arguments);
Expected<Result> data_bias_runtime_check(Arguments& arguments);
Expected<Result> data_bias_partial_check(Arguments& arguments);
Expected<Result> model_bias_runtime_check(Arguments& arguments);
Expected<Result> model_bias_partial_check(Arguments& arguments);
Expected<Result> model_performance_regression(Arguments& arguments);
Expected<Result> model_performance_classification(Arguments& arguments);
Expected<Result> model_performance_logisitic_regression(Arguments& arguments);
Expected<Result> model_performance_runtime_entry_full(Arguments& arguments);
Expected<Result> model_performance_runtime_entry_partial(Arguments& arguments);

}  // namespace quorvane::operations
