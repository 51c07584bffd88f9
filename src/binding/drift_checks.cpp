/*
 * Passes already converted arguments to the core's drift checks and hands each outcome back
 * through as_result. Arguments are read by position and type, so the indices here must agree with
 * the order and kinds of the parameters in each function's descriptor.
 */
#include "binding/drift_checks.hpp"

#include "core/checks/checks.hpp"
#include "binding/arguments.hpp"

namespace quorvane::drift_checks {

using arguments::as_result;
using arguments::float_at;
using arguments::map_at;
using arguments::text_at;
using arguments::texts_at;

Expected<Result> data_bias_runtime_check(Arguments& arguments) {
    return as_result(quorvane::data_bias_runtime_check(map_at(arguments, 0), map_at(arguments, 1), float_at(arguments, 2)));
}

// The partial form adds a list of names at index 2, which moves the threshold from index 2 to 3;
// model_bias_partial_check has the same layout.
Expected<Result> data_bias_partial_check(Arguments& arguments) {
    return as_result(quorvane::data_bias_partial_check(map_at(arguments, 0), map_at(arguments, 1),
                                                       texts_at(arguments, 2), float_at(arguments, 3)));
}

Expected<Result> model_bias_runtime_check(Arguments& arguments) {
    return as_result(quorvane::model_bias_runtime_check(map_at(arguments, 0), map_at(arguments, 1), float_at(arguments, 2)));
}

Expected<Result> model_bias_partial_check(Arguments& arguments) {
    return as_result(quorvane::model_bias_partial_check(map_at(arguments, 0), map_at(arguments, 1),
                                                        texts_at(arguments, 2), float_at(arguments, 3)));
}

// A text argument comes first here, so the two maps sit at 1 and 2, one place later than in the
// bias checks.
Expected<Result> model_performance_runtime_entry_full(Arguments& arguments) {
    return as_result(quorvane::model_performance_runtime_entry_full(text_at(arguments, 0), map_at(arguments, 1),
                                                                    map_at(arguments, 2), float_at(arguments, 3)));
}

// Combines both shifts: text at 0, maps at 1 and 2, names at 3, and the threshold at 4.
Expected<Result> model_performance_runtime_entry_partial(Arguments& arguments) {
    return as_result(quorvane::model_performance_runtime_entry_partial(
        text_at(arguments, 0), map_at(arguments, 1), map_at(arguments, 2), texts_at(arguments, 3),
        float_at(arguments, 4)));
}

}  // namespace quorvane::drift_checks
