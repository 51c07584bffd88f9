#include "core/drift/document.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/drift/check_result.hpp"

namespace quorvane {

std::string number_text(float value) {
    if (std::isnan(value)) return "NaN";  // the sign of a NaN is not shown
    if (std::isinf(value)) return value < 0.0f ? "-inf" : "inf";

    // Scientific form gives the shortest round-trip digits for every magnitude; fixed form would
    // print the exact binary value of large floats instead (100000002004087734272 for 1e20f).
    // At most nine digits, so the longest output ("-1.23456789e-38") is 15 characters.
    char buffer[32];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc{}) return "NaN";  // unreachable: the buffer always fits
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));

    // Shape: [-]d[.ddd]e(+|-)xx
    const bool negative = scientific.front() == '-';
    const std::size_t e_at = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(negative ? 1 : 0, e_at - (negative ? 1 : 0))) {
        if (c != '.') digits.push_back(c);
    }
    std::string_view exponent_text = scientific.substr(e_at + 1);
    const bool exponent_negative = exponent_text.front() == '-';
    exponent_text.remove_prefix(1);  // from_chars takes no '+'
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    if (exponent_negative) exponent = -exponent;

    // Count of digits that stand before the decimal point.
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());

    // Negative zero keeps its sign ("-0"): a negative value begins with '-', and -0.0f is the
    // result of a subtraction the caller may want to tell apart from +0.
    std::string text;
    text.reserve(static_cast<std::size_t>(count + (point > 0 ? point : 2 - point) + 2));
    if (negative) text.push_back('-');
    if (point <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else if (point >= count) {
        text += digits;
        text.append(static_cast<std::size_t>(point - count), '0');
    } else {
        text.append(digits, 0, static_cast<std::size_t>(point));
        text.push_back('.');
        text.append(digits, static_cast<std::size_t>(point));
    }
    return text;
}

namespace {

// Insertion-ordered, so "passed" stands before "failReport" and entries keep the report's order.
using Document = nlohmann::ordered_json;

Document to_document(const PassedRuntimeReturn& record) {
    Document document = Document::object();
    document["passed"] = record.passed;
    return document;
}

Document to_document(const FailureRuntimeReturn& record) {
    Document entries = Document::object();
    for (const auto& [metric, message] : record.fail_report) entries[metric] = message;
    Document document = Document::object();
    document["passed"] = record.passed;
    document["failReport"] = std::move(entries);
    return document;
}

}  // namespace

Expected<std::string> process_failure_report(FailureReport report) {
    // The writer throws on text that is not valid UTF-8 (and on allocation failure); no exception
    // may cross into the frame, and no partial document is returned.
    try {
        if (report.empty()) return to_document(PassedRuntimeReturn{}).dump();
        return to_document(FailureRuntimeReturn{false, std::move(report)}).dump();
    } catch (...) {
        return ErrorValue{"Internal error", ErrorClass::render_failure};
    }
}

}  // namespace quorvane
