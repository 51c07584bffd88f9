/*
 * Builds JSON text by appending to one string. Each value or key first passes through separate(),
 * which uses the stack of open levels and the flag left by key() to decide on a comma and a new
 * line. Floats are formatted apart from that state, by moving the decimal point within their
 * shortest digits.
 */
#include "core/json/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>

namespace quorvane::json {

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // The shortest digits that read back as the value, as [-]d.ddde±x.
    char buffer[40];
    // The longest shortest form of a double takes 24 characters, so the buffer always suffices.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e)) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a plus is skipped.
    const std::size_t exponent_start = e + 1 + (scientific[e + 1] == '+' ? 1 : 0);
    std::from_chars(scientific.data() + exponent_start, scientific.data() + scientific.size(), exponent);
    // signbit, unlike a comparison with zero, keeps the sign of -0.0.
    std::string text = std::signbit(value) ? "-" : "";
    const int point = exponent + 1;  // where the decimal point falls among the digits
    const int count = static_cast<int>(digits.size());
    // 0.0001 has point -3 and stays positional; 0.00001 has point -4 and becomes 1e-05. 1e15 has
    // point 16 and stays positional; 1e16 has 17.
    if (point <= -4 || point > 16) {  // where Python's repr writes an exponent
        text.push_back(digits[0]);
        if (count > 1) {
            text.push_back('.');
            text.append(digits, 1, std::string::npos);
        }
        const int shown = point - 1;
        const std::string magnitude = std::to_string(shown < 0 ? -shown : shown);
        text.append(shown < 0 ? "e-" : "e+");
        if (magnitude.size() < 2) text.push_back('0');
        text.append(magnitude);
    } else if (point <= 0) {
        text.append("0.");
        text.append(static_cast<std::size_t>(-point), '0');
        text.append(digits);
    } else if (point < count) {
        // 1234.5 gives digits 12345 and point 4, hence 1234 then 5.
        text.append(digits, 0, static_cast<std::size_t>(point));
        text.push_back('.');
        text.append(digits, static_cast<std::size_t>(point), std::string::npos);
    } else {
        // 100 gives digit 1 and point 3, so two zeros are added before the .0.
        text.append(digits);
        text.append(static_cast<std::size_t>(point - count), '0');
        text.append(".0");
    }
    return text;
}

void Writer::new_line(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void Writer::separate() {
    // The key already wrote the comma and line for this member, so its value adds neither.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.empty) out_.append(indent_ > 0 ? "," : ", ");
    if (indent_ > 0) new_line(levels_.size());
    level.empty = false;
}

// Separating before the push charges the comma to the enclosing level, not the new one.
void Writer::open(char bracket) {
    separate();
    out_.push_back(bracket);
    levels_.push_back({});
}

// Needs an open level. Popping first indents the bracket like the line that opened it.
void Writer::close(char bracket) {
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty && indent_ > 0) new_line(levels_.size());
    out_.push_back(bracket);
}

void Writer::key(std::string_view text) {
    string(text);
    out_.append(": ");
    // Set only after string(), whose own separate() would otherwise clear it.
    after_key_ = true;
}

void Writer::string(std::string_view text) {
    separate();
    static constexpr char kHex[] = "0123456789abcdef";
    const auto escape = [this](std::uint32_t unit) {
        out_.append("\\u");
        for (int shift = 12; shift >= 0; shift -= 4) out_.push_back(kHex[(unit >> shift) & 0xFu]);
    };
    out_.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        // One code point of UTF-8.
        const auto lead = static_cast<unsigned char>(text[i]);
        std::uint32_t code = lead;
        std::size_t length = 1;
        if (lead >= 0xF0) {
            code = lead & 0x07u;
            length = 4;
        } else if (lead >= 0xE0) {
            code = lead & 0x0Fu;
            length = 3;
        } else if (lead >= 0xC0) {
            code = lead & 0x1Fu;
            length = 2;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        i += length;
        // Each continue moves on to the next code point, skipping the general escaping below.
        switch (code) {
            case '"': out_.append("\\\""); continue;
            case '\\': out_.append("\\\\"); continue;
            case '\n': out_.append("\\n"); continue;
            case '\r': out_.append("\\r"); continue;
            case '\t': out_.append("\\t"); continue;
            case '\b': out_.append("\\b"); continue;
            case '\f': out_.append("\\f"); continue;
            default: break;
        }
        if (code >= 0x20 && code <= 0x7E) {
            out_.push_back(static_cast<char>(code));
        } else if (code < 0x10000) {
            escape(code);
        } else {  // past the BMP: a surrogate pair, as Python writes it
            code -= 0x10000;
            escape(0xD800u | (code >> 10));
            escape(0xDC00u | (code & 0x3FFu));
        }
    }
    out_.push_back('"');
}

}  // namespace quorvane::json
