// The check result document and the number text of failure messages. Used by every drift check.
#pragma once

#include <string>
#include <string_view>

#include "core/error_value.hpp"
#include "core/drift/failure_report.hpp"

namespace quorvane {

// Shortest decimal digits that read back as the same 32-bit float, laid out without an exponent:
// 1e-7f -> "0.0000001", 1e20f -> "100000000000000000000", 1.0f -> "1"; "inf", "-inf", "NaN".
std::string number_text(float value);

// {"passed":true} for an empty report, else {"passed":false,"failReport":{...}} with the entries
// in the report's order. A render failure is an ErrorValue with ErrorClass::render_failure.
Expected<std::string> process_failure_report(FailureReport report);

}  // namespace quorvane
