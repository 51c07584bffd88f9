// The entry operations of quorvane._native that answer the command's questions about drift
// checks from the core: the default threshold, whether a verdict passed, which metrics a partial
// check compares.
#pragma once

#include "binding/frame.hpp"

namespace quorvane::check_operations {

using frame::Arguments;
using frame::Result;

Expected<Result> default_threshold(Arguments& arguments);
Expected<Result> verdict_passed(Arguments& arguments);
Expected<Result> checked_metrics(Arguments& arguments);

}  // namespace quorvane::check_operations
