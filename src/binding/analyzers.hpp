// The bodies of _quorvane's five analyzers: read the arrays and arguments, then, with the
// interpreter lock released, the family's one-call analysis in the core.
#pragma once

#include "binding/frame.hpp"

namespace quorvane::analyzers {

using frame::Arguments;
using frame::Result;

Expected<Result> model_bias_analyzer(Arguments& arguments);
Expected<Result> data_bias_analyzer(Arguments& arguments);
Expected<Result> model_performance_regression(Arguments& arguments);
Expected<Result> model_performance_classification(Arguments& arguments);
Expected<Result> model_performance_logisitic_regression(Arguments& arguments);

}  // namespace quorvane::analyzers
