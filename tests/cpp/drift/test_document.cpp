/*
 * Covers the two steps that turn drift into text: number_text, which writes a float, and
 * process_failure_report, which renders a FailureReport as JSON. Number text is checked first
 * against fixed examples, then against random bit patterns with an independent oracle built on
 * strtof and snprintf. The small digit helpers in between serve that oracle: they parse a text
 * into digits and a decimal exponent, step to neighbouring digit strings and test whether one
 * reads back as the same float. The document tests pass entries through report_of and rendered and
 * compare whole documents, covering entry order, replaced messages, escaping and the refusal of
 * invalid UTF-8.
 */
#include "core/drift/document.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// ---- number text -------------------------------------------------------------------------

struct NumberTextCase {
    const char* name;
    float value;
    std::string expected;
};

// Compares text rather than values, so NaN and the sign of zero can be checked like any other
// case.
class NumberTextTest : public ::testing::TestWithParam<NumberTextCase> {};

TEST_P(NumberTextTest, writes_shortest_digits_positionally) {
    EXPECT_EQ(number_text(GetParam().value), GetParam().expected);
}

// Differences computed in float, so the digits shown are those of the 32-bit result.
const float kHalfMinusThreeTenths = 0.5f - 0.3f;
// The result is one float step above 0.1f, so it needs the digits 0.10000001 to be told apart from
// 0.1.
const float kThreeTenthsMinusTwoTenths = 0.3f - 0.2f;
// Here the subtraction lands exactly on the float nearest 0.15, so two digits are enough.
const float kFourTenthsMinusQuarter = 0.4f - 0.25f;

// The padded cases show that zeros fill the places after the shortest digits: 123456789.0f is
// stored as 123456792, its shortest digits are 12345679, and the text is 123456790. FLT_MAX
// likewise has 8 digits and 31 zeros. Zero keeps its minus sign, while NaN loses it.
INSTANTIATE_TEST_SUITE_P(
    Examples, NumberTextTest,
    ::testing::Values(
        NumberTextCase{"quarter", 0.25f, "0.25"},
        NumberTextCase{"half_minus_three_tenths", kHalfMinusThreeTenths, "0.19999999"},
        NumberTextCase{"three_tenths_minus_two_tenths", kThreeTenthsMinusTwoTenths, "0.10000001"},
        NumberTextCase{"four_tenths_minus_quarter", kFourTenthsMinusQuarter, "0.15"},
        NumberTextCase{"tenth_uses_float_precision", 0.1f, "0.1"},
        NumberTextCase{"small_value_gets_leading_zeros", 1e-7f, "0.0000001"},
        NumberTextCase{"large_value_padded_not_exact", 1e20f, "100000000000000000000"},
        NumberTextCase{"whole_number_has_no_point", 1.0f, "1"},
        NumberTextCase{"trailing_zeros_of_whole_number", 100.0f, "100"},
        NumberTextCase{"point_inside_digits", 123.456f, "123.456"},
        NumberTextCase{"large_whole_rounded_to_shortest", 123456789.0f, "123456790"},
        NumberTextCase{"two_to_the_24", 16777216.0f, "16777216"},
        NumberTextCase{"negative", -1.5f, "-1.5"},
        NumberTextCase{"negative_below_one", -0.0625f, "-0.0625"},
        NumberTextCase{"zero", 0.0f, "0"},
        NumberTextCase{"negative_zero_keeps_sign", -0.0f, "-0"},
        NumberTextCase{"infinity", std::numeric_limits<float>::infinity(), "inf"},
        NumberTextCase{"negative_infinity", -std::numeric_limits<float>::infinity(), "-inf"},
        NumberTextCase{"nan", std::numeric_limits<float>::quiet_NaN(), "NaN"},
        NumberTextCase{"negative_nan", -std::numeric_limits<float>::quiet_NaN(), "NaN"},
        NumberTextCase{"signalling_nan", std::numeric_limits<float>::signaling_NaN(), "NaN"},
        NumberTextCase{"smallest_subnormal", std::numeric_limits<float>::denorm_min(),
                       "0." + std::string(44, '0') + "1"},
        NumberTextCase{"smallest_normal", FLT_MIN, "0." + std::string(37, '0') + "11754944"},
        NumberTextCase{"largest_finite", FLT_MAX, "34028235" + std::string(31, '0')},
        NumberTextCase{"lowest_finite", -FLT_MAX, "-34028235" + std::string(31, '0')}),
    [](const auto& info) { return std::string(info.param.name); });

// Property over random bit patterns: the text is plain positional notation, reads back as the
// same float, is as short as possible, and is the nearest such string to the exact value.

// A digit string and the power of ten of its first digit: d1.d2d3... x 10^exponent.
struct Digits {
    // Holds digits only, without sign or point; the sign travels separately as a bool. 123.456
    // becomes "123456" with exponent 2.
    std::string digits;
    int exponent = 0;
};

// [-]digits[.digits], no exponent, no superfluous leading or trailing zero.
bool is_positional(const std::string& text) {
    // Skips one leading minus. An empty text starts at 0 and is refused below for having no
    // integer digits.
    std::size_t at = text.empty() || text[0] != '-' ? 0 : 1;
    const std::size_t integer_start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    const std::size_t integer_length = at - integer_start;
    // Refuses ".5" and a lone "-".
    if (integer_length == 0) return false;
    // A zero may stand alone before the point, as in "0.5", but "01" is refused.
    if (integer_length > 1 && text[integer_start] == '0') return false;
    if (at == text.size()) return true;
    if (text[at] != '.') return false;
    // Steps over the point and remembers where the fraction starts, so that "1." can be told from
    // a text with fraction digits.
    const std::size_t fraction_start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // All text must be consumed, the fraction must not be empty, and it must not end in 0: "1.50"
    // is refused, while "100" has already passed above.
    return at == text.size() && at > fraction_start && text.back() != '0';
}

// The significant digits of a positional text.
Digits significant_digits(const std::string& text) {
    // For "0.0625" the digits without the point are "00625", the first nonzero one is at 2, and
    // the result is "625" with exponent 1 - 1 - 2 = -2, that is 6.25 x 10^-2. For "100" it is "1"
    // with exponent 2.
    const std::size_t start = text[0] == '-' ? 1 : 0;
    const std::size_t point = text.find('.');
    const std::size_t integer_end = point == std::string::npos ? text.size() : point;
    std::string all;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] != '.') all.push_back(text[i]);
    }
    // Needs at least one nonzero digit; for "0" both searches return npos and the arithmetic below
    // has no meaning. The caller skips zero for this reason.
    const std::size_t first = all.find_first_not_of('0');
    const std::size_t last = all.find_last_not_of('0');
    Digits result;
    result.digits = all.substr(first, last - first + 1);
    result.exponent = static_cast<int>(integer_end - start) - 1 - static_cast<int>(first);
    return result;
}

// Mantissa digits of a "%e" rendering, padded or cut to `width`, and its exponent.
Digits scientific_digits(const char* rendered, int width) {
    // "-1.25e-03" with width 3 gives "125" and exponent -3. The sign is dropped, so the caller
    // must keep it.
    const std::string text(rendered);
    const std::size_t start = text[0] == '-' ? 1 : 0;
    const std::size_t e_at = text.find('e');
    Digits result;
    for (std::size_t i = start; i < e_at; ++i) {
        if (text[i] != '.') result.digits.push_back(text[i]);
    }
    result.digits.resize(static_cast<std::size_t>(width), '0');
    // atoi accepts the explicit sign and leading zeros that "%e" writes, so "+02" reads as 2.
    result.exponent = std::atoi(text.c_str() + e_at + 1);
    return result;
}

// The next string of the same digit count above (in magnitude).
Digits step_up(Digits number) {
    // Adds one in the last place with carry: "1299" becomes "1300". For "999" every digit turns to
    // 0, and the branch below makes "100" with the exponent raised by one.
    auto& digits = number.digits;
    std::size_t at = digits.size();
    while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
    if (at > 0) {
        ++digits[at - 1];
    } else {  // 9.9 -> 1.0 one decade up
        digits.insert(digits.begin(), '1');
        digits.pop_back();
        ++number.exponent;
    }
    return number;
}

// The next string of the same digit count below (in magnitude); 1.0 -> 9.9 one decade down.
Digits step_down(Digits number) {
    // Subtracts one in the last place with borrow: "1300" becomes "1299". "100" first becomes
    // "099"; the leading zero is dropped and a 9 appended, giving "999" one decade down. A single
    // "1" becomes "9" in the same way.
    auto& digits = number.digits;
    std::size_t at = digits.size();
    while (at > 0 && digits[at - 1] == '0') digits[--at] = '9';
    --digits[at - 1];  // the first digit is never 0, so a nonzero digit exists
    if (digits[0] == '0') {
        digits.erase(digits.begin());
        digits.push_back('9');
        --number.exponent;
    }
    return number;
}

// Rebuilds a decimal text from the digits and lets strtof round it to a float. Comparing bits
// instead of values makes the sign count too, so -0 and 0 would differ.
bool reads_back_as(bool negative, const Digits& candidate, float value) {
    // 0.d1d2... x 10^(exponent + 1) is d1.d2... x 10^exponent
    std::string text(negative ? "-0." : "0.");
    text.append(candidate.digits.empty() ? std::string("0") : candidate.digits);
    text.push_back('e');
    text.append(std::to_string(candidate.exponent + 1));
    return std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)) ==
           std::bit_cast<std::uint32_t>(value);
}

// The first failed assertion ends the test, and the message carries the text that failed.
TEST(NumberTextProperty, random_floats_read_back_with_the_shortest_nearest_digits) {
    // The seed is fixed and the standard defines this generator's sequence, so a failing sample
    // comes up again on the next run.
    std::mt19937 generator(20240611u);
    constexpr int kSamples = 2'000'000;
    int finite_checked = 0;
    for (int sample = 0; sample < kSamples; ++sample) {
        // Random bits, not random values, spread the samples over all exponents, so subnormals,
        // infinities and NaNs occur as well.
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(generator()));
        const std::string text = number_text(value);
        if (!std::isfinite(value)) {
            ASSERT_EQ(text, std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf"));
            continue;
        }
        ++finite_checked;
        ASSERT_TRUE(is_positional(text)) << text;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)),
                  std::bit_cast<std::uint32_t>(value))
            << text;
        // Zero has no significant digits to compare; its sign and value were already checked by
        // the bit comparison above.
        if (value == 0.0f) continue;

        const bool negative = std::signbit(value);
        const Digits shown = significant_digits(text);
        const int length = static_cast<int>(shown.digits.size());

        // No string one digit shorter reads back. The strings that read back form one interval
        // around the exact value, so it suffices that neither shorter string bracketing the
        // exact value does; those two are among the correctly rounded one and its neighbours.
        if (length > 1) {
            char rounded_text[64];
            // "%e" counts digits after the point, so a precision of length - 2 gives length - 1
            // digits. For 0.15f the text has 2 digits, the shorter rendering is "2e-01", and
            // neither it nor its neighbours 1e-01 and 3e-01 may read back. Widening to double is
            // exact, so the rounding starts from the float's true value.
            std::snprintf(rounded_text, sizeof rounded_text, "%.*e", length - 2,
                          static_cast<double>(value));
            const Digits rounded = scientific_digits(rounded_text, length - 1);
            ASSERT_FALSE(reads_back_as(negative, rounded, value)) << text << " vs " << rounded_text;
            ASSERT_FALSE(reads_back_as(negative, step_down(rounded), value)) << text;
            ASSERT_FALSE(reads_back_as(negative, step_up(rounded), value)) << text;
        }

        // Of the strings of that length, the one nearest the exact value wins when it reads back.
        char nearest_text[64];
        std::snprintf(nearest_text, sizeof nearest_text, "%.*e", length - 1,
                      static_cast<double>(value));
        const Digits nearest = scientific_digits(nearest_text, length);
        // At a power of two the floats below lie closer together than those above, so the nearest
        // string can fall outside the interval on the lower side while a farther one above still
        // reads back. The digits are compared only when the nearest string is usable.
        if (reads_back_as(negative, nearest, value)) {
            ASSERT_EQ(shown.digits, nearest.digits) << text << " vs " << nearest_text;
            ASSERT_EQ(shown.exponent, nearest.exponent) << text << " vs " << nearest_text;
        }
    }
    // Guards against a loop that skips nearly everything. Only one of the 256 exponent fields is
    // non-finite, so about 99.6% of the samples should be counted, above the 99% asked for.
    EXPECT_GT(finite_checked, kSamples * 99 / 100);
}

// ---- check result document ---------------------------------------------------------------

FailureReport report_of(std::vector<std::pair<std::string, std::string>> entries) {
    // Takes the entries by value so that their strings can be moved into the report. They are set
    // in the given order, and a repeated key reaches set() twice, which the replacement test
    // relies on.
    FailureReport report;
    for (auto& [key, message] : entries) report.set(std::move(key), std::move(message));
    return report;
}

// On an error it records the failure and returns an empty string, which equals no expected
// document.
std::string rendered(FailureReport report) {
    auto document = process_failure_report(std::move(report));
    EXPECT_TRUE(document.has_value()) << document.error().message;
    return document.has_value() ? *document : std::string();
}

TEST(ProcessFailureReport, empty_report_is_a_bare_pass) {
    EXPECT_EQ(rendered(FailureReport{}), R"({"passed":true})");
}

TEST(ProcessFailureReport, one_entry_is_a_failure_with_its_message) {
    EXPECT_EQ(rendered(report_of({{"ClassImbalance", "Exceeded baseline by: " + number_text(0.25f)}})),
              R"({"passed":false,"failReport":{"ClassImbalance":"Exceeded baseline by: 0.25"}})");
}

// The keys are deliberately out of alphabetical order, so a renderer that sorted them would fail.
// Message text must come through unchanged.
TEST(ProcessFailureReport, entries_follow_the_report_order) {
    EXPECT_EQ(rendered(report_of({{"LpNorm", "Exceeded baseline by: 0.5"},
                                  {"KlDivergence", "Execeed baseline by: 0.15"}})),
              R"({"passed":false,"failReport":{"LpNorm":"Exceeded baseline by: 0.5",)"
              R"("KlDivergence":"Execeed baseline by: 0.15"}})");
}

TEST(ProcessFailureReport, replaced_message_is_written_once) {
    EXPECT_EQ(rendered(report_of({{"Accuracy", "Below threshold by 0.5"},
                                  {"Accuracy", "Below threshold by 0.25"}})),
              R"({"passed":false,"failReport":{"Accuracy":"Below threshold by 0.25"}})");
}

// The number sits inside a JSON string, so "inf" is valid there although JSON has no such number.
TEST(ProcessFailureReport, infinite_number_text_reads_inf) {
    const float excess = std::numeric_limits<float>::infinity();
    EXPECT_EQ(rendered(report_of({{"MaxError", "Exceed baseline by: " + number_text(excess)}})),
              R"({"passed":false,"failReport":{"MaxError":"Exceed baseline by: inf"}})");
}

struct EscapeCase {
    const char* name;
    // A std::string rather than a char pointer, because one case contains a NUL byte.
    std::string message;
    std::string json;  // the message as it appears between the document's quotes
};

// Each row runs twice, once as a message and once as a key, so both must follow the same escaping.
class DocumentEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(DocumentEscapeTest, message_bytes_follow_the_escape_table) {
    EXPECT_EQ(rendered(report_of({{"M", GetParam().message}})),
              R"({"passed":false,"failReport":{"M":")" + GetParam().json + "\"}}");
}

TEST_P(DocumentEscapeTest, key_bytes_follow_the_escape_table) {
    EXPECT_EQ(rendered(report_of({{GetParam().message, "m"}})),
              R"({"passed":false,"failReport":{")" + GetParam().json + R"(":"m"}})");
}

// Some literals are split, as in "a\x01" "b", because a hex escape would otherwise take the b as
// another digit. The NUL case passes its length of 3 explicitly, since a plain literal would end
// at that byte.
INSTANTIATE_TEST_SUITE_P(
    Bytes, DocumentEscapeTest,
    ::testing::Values(
        EscapeCase{"double_quote", "a\"b", R"(a\"b)"},
        EscapeCase{"backslash", "a\\b", R"(a\\b)"},
        EscapeCase{"newline", "a\nb", R"(a\nb)"},
        EscapeCase{"named_controls", "\b\f\r\t", R"(\b\f\r\t)"},
        EscapeCase{"byte_01", "a\x01" "b", R"(a\u0001b)"},
        EscapeCase{"escape_byte_lowercase_hex", "\x1b[0m", R"(\u001b[0m)"},
        EscapeCase{"byte_1f", "\x1f", R"(\u001f)"},
        EscapeCase{"nul_byte", std::string("a\0b", 3), R"(a\u0000b)"},
        EscapeCase{"slash_unchanged", "a/b", "a/b"},
        EscapeCase{"delete_unchanged", "a\x7f" "b", "a\x7f" "b"},
        EscapeCase{"two_byte_utf8_unchanged", "caf\xc3\xa9", "caf\xc3\xa9"},
        EscapeCase{"four_byte_utf8_unchanged", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        EscapeCase{"empty_text", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class InvalidUtf8Test : public ::testing::TestWithParam<std::string> {};

// A well-formed entry comes first, to show that one bad message refuses the whole document instead
// of yielding a partial one.
TEST_P(InvalidUtf8Test, message_is_a_render_failure) {
    auto document = process_failure_report(report_of({{"ok", "fine"}, {"M", GetParam()}}));
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error().message, "Internal error");
    EXPECT_EQ(document.error().error_class, ErrorClass::render_failure);
}

TEST_P(InvalidUtf8Test, key_is_a_render_failure) {
    auto document = process_failure_report(report_of({{GetParam(), "m"}}));
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error().message, "Internal error");
    EXPECT_EQ(document.error().error_class, ErrorClass::render_failure);
}

// The texts are a byte that UTF-8 does not use, a lead byte cut off at the end, a lead byte
// followed by "(" instead of a continuation byte, and a three-byte lead followed by "t".
INSTANTIATE_TEST_SUITE_P(Bytes, InvalidUtf8Test,
                         ::testing::Values(std::string("\xff"), std::string("caf\xc3"),
                                           std::string("\xc3\x28"), std::string("\xe9t\xe9")));

}  // namespace
}  // namespace quorvane
