// The bodies of _quorvane's six drift checks: the converted reports and names to the core's checks.
#pragma once

#include "binding/frame.hpp"

namespace quorvane::drift_checks {

using frame::Arguments;
using frame::Result;

Expected<Result> data_bias_runtime_check(Arguments& arguments);
Expected<Result> data_bias_partial_check(Arguments& arguments);
Expected<Result> model_bias_runtime_check(Arguments& arguments);
Expected<Result> model_bias_partial_check(Arguments& arguments);
Expected<Result> model_performance_runtime_entry_full(Arguments& arguments);
Expected<Result> model_performance_runtime_entry_partial(Arguments& arguments);

}  // namespace quorvane::drift_checks
