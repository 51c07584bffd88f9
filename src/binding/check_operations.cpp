/*
 * Fits three core check functions to the frame's calling form: arguments are taken by position,
 * and the core's value or error becomes the Result.
 */
#include "binding/check_operations.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/checks/checked_metrics.hpp"
#include "core/checks/default_threshold.hpp"
#include "core/drift/verdict_passed.hpp"

namespace quorvane::check_operations {

Expected<Result> default_threshold(Arguments&) { return Result(default_drift_threshold); }

Expected<Result> verdict_passed(Arguments& arguments) {
    // std::get throws on another alternative, so position and type must match what the frame
    // converted.
    auto passed = quorvane::verdict_passed(std::get<std::string>(arguments[0]));
    if (!passed) return std::move(passed).error();
    // The verdict leaves as the integer 1 or 0.
    return Result(std::int64_t{*passed ? 1 : 0});
}

Expected<Result> checked_metrics(Arguments& arguments) {
    auto document = checked_metrics_document(std::get<std::string>(arguments[0]),
                                             std::get<std::vector<std::string>>(arguments[1]));
    if (!document) return std::move(document).error();
    return Result(std::move(*document));
}

}  // namespace quorvane::check_operations
