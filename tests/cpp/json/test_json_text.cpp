/*
 * Checks float_text and Writer against the text Python gives for the same values. The float cases
 * compare one double at a time. The writer tests share document, which makes one fixed run of
 * Writer calls, with each key before its value and each begin closed by its end, so the two
 * expected layouts differ only by the indent.
 */
#include "core/json/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvane::json {
namespace {

struct FloatCase {
    double value;
    const char* text;  // repr(value) in Python, NaN and the infinities as json.dumps writes them
};

class FloatText : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, IsPythonsRepr) { EXPECT_EQ(float_text(GetParam().value), GetParam().text); }

// Python's repr keeps plain digits from 1e-4 up to just below 1e16 and uses an exponent outside
// that range, so cases sit on both sides: 0.0001 but 1e-05, 1000000000000000.0 but 1e+16.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatText,
    testing::Values(FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"}, FloatCase{0.1, "0.1"}, FloatCase{1.5, "1.5"},
                    FloatCase{100.0, "100.0"}, FloatCase{1e-4, "0.0001"}, FloatCase{1e-5, "1e-05"},
                    FloatCase{-1.5e-7, "-1.5e-07"}, FloatCase{1e15, "1000000000000000.0"},
                    FloatCase{1234567890123456.0, "1234567890123456.0"}, FloatCase{1e16, "1e+16"},
                    FloatCase{1.2345678901234568e+17, "1.2345678901234568e+17"}, FloatCase{1e100, "1e+100"},
                    FloatCase{5e-324, "5e-324"}, FloatCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                    FloatCase{0.30000000000000004, "0.30000000000000004"},
                    FloatCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                    FloatCase{std::numeric_limits<double>::infinity(), "Infinity"},
                    FloatCase{-std::numeric_limits<double>::infinity(), "-Infinity"}));

std::string document(int indent) {
    Writer out(indent);
    out.begin_object();
    out.key("a");
    out.integer(-3);
    // The bytes f0 9f 98 80 are U+1F600, past U+FFFF, so it must come out as the surrogate pair
    // d83d de00.
    out.key("say \"\\\"\n\t\x01 caf\xc3\xa9 \xf0\x9f\x98\x80");
    out.begin_array();
    out.boolean(true);
    out.null();
    out.begin_object();
    out.end_object();
    out.begin_array();
    out.end_array();
    out.number(0.5);
    out.end_array();
    out.key("big");
    // Thirty digits fit no 64-bit integer, so the value is handed over as text.
    out.integer_text("123456789012345678901234567890");
    out.end_object();
    return out.text();
}

TEST(JsonWriter, WritesAsJsonDumpsOnOneLine) {
    EXPECT_EQ(document(0),
              "{\"a\": -3, \"say \\\"\\\\\\\"\\n\\t\\u0001 caf\\u00e9 \\ud83d\\ude00\": [true, null, {}, [], 0.5], "
              "\"big\": 123456789012345678901234567890}");
}

TEST(JsonWriter, WritesAsJsonDumpsWithAnIndent) {
    EXPECT_EQ(document(2),
              "{\n  \"a\": -3,\n  \"say \\\"\\\\\\\"\\n\\t\\u0001 caf\\u00e9 \\ud83d\\ude00\": [\n    true,\n    null,\n"
              "    {},\n    [],\n    0.5\n  ],\n  \"big\": 123456789012345678901234567890\n}");
}

}  // namespace
}  // namespace quorvane::json
