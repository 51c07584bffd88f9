// JSON text written exactly as Python's json.dumps writes it (ensure_ascii, NaN and Infinity
// allowed): on one line with ", " and ": ", or indented a number of spaces a level. Reports,
// summaries and the history's documents are written here: the standard library's encoder is slow
// with an indent (its accelerated encoder writes one line only) and under PyPy until its JIT warms.
// Hand-written because no JSON library writes floats as Python does (shortest digits, an exponent
// from 17 digits before the point and from 5 zeros after it, NaN); std::to_chars gives the digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::json {

// A float as Python's repr writes it ("0.1", "1e-05", "1e+16", "-0.0"), or NaN, Infinity, -Infinity.
std::string float_text(double value);

class Writer {
public:
    // indent 0: one line, as json.dumps(value); else as json.dumps(value, indent=indent).
    explicit Writer(int indent) : indent_(indent) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // A member's key (UTF-8), before its value.
    void key(std::string_view text);
    void string(std::string_view text);  // valid UTF-8; all but printable ASCII escaped as \uXXXX
    void number(double value) { item(float_text(value)); }
    void integer(std::int64_t value) { item(std::to_string(value)); }
    void integer_text(std::string_view digits) { item(digits); }  // an integer past 64 bits, in decimal
    void boolean(bool value) { item(value ? "true" : "false"); }
    void null() { item("null"); }

    const std::string& text() const noexcept { return out_; }

private:
    struct Level {
        bool empty = true;
    };
    void separate();  // before an item or a key
    void item(std::string_view text) {
        separate();
        out_.append(text);
    }
    void open(char bracket);
    void close(char bracket);
    void new_line(std::size_t depth);

    int indent_;
    std::string out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

}  // namespace quorvane::json
