// The CSV reader must give each wanted column's values under one set of cell rules (trimming,
// quoting, missing cells, numbers), the same from plain and gzip files and across the blocks it
// reads in, and must name file, line and column in every error.
#include <csv.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/reading/csv_columns.hpp"

namespace quorvane::reading {
namespace {

using namespace std::string_literals;  // cells with NULs and \xNN bytes

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kMissing = "<missing>";

// Names are fixed, so tests that pass the same name share one file. The error_ and pieces_
// prefixes used further down keep apart cases with equal names, such as missing_cells in
// kReadCases and kPieceCases.
std::string temporary_path(const std::string& name) {
    return (std::filesystem::path(testing::TempDir()) / ("quorvane_csv_" + name)).string();
}

// Binary mode matters for the CRLF and lone CR cases, which a text-mode stream may rewrite on some
// platforms. The suffix differs between the two forms, so the plain and gzip runs of one case do
// not overwrite each other.
std::string write_file(const std::string& name, const std::string& content, bool gzip) {
    const std::string path = temporary_path(name + (gzip ? ".csv.gz" : ".csv"));
    if (gzip) {
        gzFile file = gzopen(path.c_str(), "wb");
        if (!content.empty()) gzwrite(file, content.data(), static_cast<unsigned>(content.size()));
        gzclose(file);
    } else {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller opens the path.
        std::ofstream(path, std::ios::binary) << content;
    }
    return path;
}

std::vector<double> numbers_of(CsvColumn& column) {
    std::vector<double> values(column.numbers.size());
    column.numbers.drain_into(values.data());
    return values;
}

// Turns codes back into cell texts through the column's dictionary. The missing code is tested
// first because it is not used as an index, and at() throws on a code outside the dictionary, so a
// wrong code fails the test instead of reading past the end.
std::vector<std::string> texts_of(CsvColumn& column) {
    std::vector<std::int32_t> codes(column.codes.size());
    column.codes.drain_into(codes.data());
    std::vector<std::string> texts;
    for (const std::int32_t code : codes) {
        texts.push_back(code == kMissingCode ? kMissing : column.dictionary.at(static_cast<std::size_t>(code)));
    }
    return texts;
}

// NaN only where NaN is expected, every other value bit for bit.
void expect_same_numbers(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << "row " << i;
        } else {
            EXPECT_EQ(actual[i], expected[i]) << "row " << i;
        }
    }
}

// ------------------------------------------------------------------------------- cell rules

struct NumberCase {
    const char* cell;
    std::optional<double> value;  // none: not a number
};

class NumberRule : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberRule, AcceptsFiniteDecimalsOnly) {
    // No case expects -1, so a call that accepts the cell but leaves value unwritten is noticed.
    double value = -1.0;
    const bool accepted = parse_number(GetParam().cell, value);
    ASSERT_EQ(accepted, GetParam().value.has_value()) << GetParam().cell;
    if (accepted) {
        EXPECT_EQ(value, *GetParam().value);
    }
}

// A value too small for a double is accepted, as 1e-400 gives 0, while one too large, such as
// 1e999, is refused. 2.2250738585072011e-308 lies at the border of subnormal and normal doubles,
// and 1.7976931348623157e308 is the largest finite one. A digit is needed on at least one side of
// the point: .5 and 5. pass, a lone point does not. One sign may lead, but no second. Spaces are
// refused, so trimming has to happen before parse_number is called.
INSTANTIATE_TEST_SUITE_P(
    Cells, NumberRule,
    testing::Values(NumberCase{"1.5", 1.5}, NumberCase{"-2", -2.0}, NumberCase{"+3", 3.0}, NumberCase{".5", 0.5},
                    NumberCase{"5.", 5.0}, NumberCase{"1e3", 1000.0}, NumberCase{"1E-3", 0.001},
                    NumberCase{"-0", -0.0}, NumberCase{"0.1", 0.1}, NumberCase{"1e-400", 0.0},
                    NumberCase{"2.2250738585072011e-308", 2.2250738585072011e-308},
                    NumberCase{"1.7976931348623157e308", 1.7976931348623157e308},
                    NumberCase{"nan", std::nullopt}, NumberCase{"NaN", std::nullopt}, NumberCase{"-nan", std::nullopt},
                    NumberCase{"inf", std::nullopt}, NumberCase{"-Inf", std::nullopt},
                    NumberCase{"+infinity", std::nullopt}, NumberCase{"INFINITY", std::nullopt},
                    NumberCase{"1e999", std::nullopt}, NumberCase{"-1e400", std::nullopt},
                    NumberCase{"1_0", std::nullopt}, NumberCase{"1_000.5", std::nullopt},
                    NumberCase{"0x10", std::nullopt}, NumberCase{"1,5", std::nullopt}, NumberCase{"1e", std::nullopt},
                    NumberCase{"", std::nullopt}, NumberCase{"+", std::nullopt}, NumberCase{".", std::nullopt},
                    NumberCase{"+-1", std::nullopt}, NumberCase{"++1", std::nullopt}, NumberCase{"--1", std::nullopt},
                    NumberCase{" 1", std::nullopt}, NumberCase{"1 ", std::nullopt}, NumberCase{"1.5x", std::nullopt}));

// Numbers that are not finite are numbers still: the reader reports them as missing cells, while
// every other refused cell stays an error.
TEST(NumberRule, TellsNonFiniteNumbersFromOtherText) {
    // parse_number refuses these and plain text alike; read_number keeps the two kinds apart. A
    // decimal that overflows, such as 1e999, counts as not finite although it does not spell an
    // infinity.
    for (const char* cell : {"nan", "NaN", "-nan", "+nan", "inf", "-Inf", "+infinity", "INFINITY", "1e999", "-1e400"}) {
        double value = 0.0;
        EXPECT_EQ(read_number(cell, value), NumberCell::not_finite) << cell;
    }
    for (const char* cell : {"1_0", "0x10", "1,5", "", "+", "+-1", " 1", "1.5x", "nanx", "infinit", "+ inf"}) {
        double value = 0.0;
        EXPECT_EQ(read_number(cell, value), NumberCell::not_a_number) << cell;
    }
    double value = 0.0;
    EXPECT_EQ(read_number("1e-400", value), NumberCell::finite);
    EXPECT_EQ(value, 0.0);
}

// Short decimals take a faster path than fast_float's; both must give the correctly rounded value,
// which glibc's strtod gives too, for every length of digits and fraction.
TEST(NumberRule, ReadsShortDecimalsCorrectlyRounded) {
    std::mt19937_64 random(17);
    for (int trial = 0; trial < 200000; ++trial) {
        // One to 21 digits reach past 2^53 = 9007199254740992, a 16-digit number above which not
        // every integer fits a double, so rounding starts to matter.
        const int digits = 1 + static_cast<int>(random() % 21);
        std::string cell = random() % 2 ? "-" : (random() % 4 ? "" : "+");
        // The position runs from 0 to digits inclusive. With three digits, 0 gives a form like
        // .123 and 1 gives 1.23, while 3 is never reached in the loop and leaves a whole number.
        // One time in eight a point that is due is left out too.
        const int point = static_cast<int>(random() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point && random() % 8) cell += '.';
            cell += static_cast<char>('0' + random() % 10);
        }
        // Gives some whole numbers a closing point, the form 5. that the loop cannot produce,
        // since it writes a digit after each point.
        if (cell.find('.') == std::string::npos && random() % 16 == 0) cell += '.';
        double value = 0.0;
        ASSERT_TRUE(parse_number(cell, value)) << cell;
        const double expected = std::strtod(cell.c_str(), nullptr);
        // 0.0 and -0.0 compare equal, so the sign has its own check; a cell such as -0 could
        // otherwise lose its sign unnoticed.
        ASSERT_EQ(std::signbit(value), std::signbit(expected)) << cell;
        ASSERT_EQ(value, expected) << cell;
    }
}

struct MissingCase {
    const char* cell;
    bool missing;
};

class MissingRule : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingRule, KnowsTheMissingMarkersExactly) {
    EXPECT_EQ(is_missing_cell(GetParam().cell), GetParam().missing) << GetParam().cell;
}

// The match is by exact bytes: case counts, and "NA " with its space is no marker. nan is not a
// marker either; in a number column it becomes missing through the non-finite rule, and in a text
// column it stays text.
INSTANTIATE_TEST_SUITE_P(Cells, MissingRule,
                         testing::Values(MissingCase{"", true}, MissingCase{"NA", true}, MissingCase{"N/A", true},
                                         MissingCase{"na", false}, MissingCase{"n/a", false},
                                         MissingCase{"nan", false}, MissingCase{"NULL", false},
                                         MissingCase{"-", false}, MissingCase{"NA ", false}));

struct QuotedCase {
    std::string cell;
    std::string shown;  // as Python's repr() shows the str
};

class QuotedCell : public testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedCell, ShowsTheCellAsPythonReprDoes) { EXPECT_EQ(quoted_cell(GetParam().cell), GetParam().shown); }

// repr prefers single quotes, changes to double quotes when the text holds a single quote and no
// double one, and with both kinds goes back to single quotes and escapes the inner ones. Valid
// UTF-8 such as c3 a9 stays as it is, while the lone byte e9 is shown as an escape of four
// characters.
INSTANTIATE_TEST_SUITE_P(
    Cells, QuotedCell,
    testing::Values(QuotedCase{"abc", "'abc'"}, QuotedCase{"", "''"}, QuotedCase{"it's", "\"it's\""},
                    QuotedCase{"say \"x\"", "'say \"x\"'"}, QuotedCase{"it's \"x\"", "'it\\'s \"x\"'"},
                    QuotedCase{"a\\b", "'a\\\\b'"}, QuotedCase{"a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
                    QuotedCase{"\x01\x7f", "'\\x01\\x7f'"}, QuotedCase{"caf\xc3\xa9", "'caf\xc3\xa9'"},
                    QuotedCase{"caf\xe9", "'caf\\xe9'"}));

// Lines without quotes skip libcsv; they must split exactly as libcsv splits them, for every
// delimiter, including space and tab, which are otherwise trimmed.
TEST(UnquotedLines, SplitAsLibcsvDoes) {
    // Collects what libcsv reports. rows starts with one open row, fields go to the last row, and
    // each row end opens another, so after a parse there is one row more than were completed.
    struct Records {
        std::vector<std::vector<std::string>> rows{{}};
        static void on_field(void* data, std::size_t size, void* self) {
            // With CSV_EMPTY_IS_NULL an empty unquoted field arrives as a null pointer, which
            // becomes an empty string here.
            static_cast<Records*>(self)->rows.back().emplace_back(data ? static_cast<const char*>(data) : "", size);
        }
        static void on_row(int, void* self) { static_cast<Records*>(self)->rows.emplace_back(); }
    };
    std::mt19937 random(5);
    // Holds each delimiter under test, so a line split at one of them also has the others as
    // ordinary text or as blanks to trim. With no quote, CR or LF in it, each string stays a
    // single unquoted line.
    const std::string alphabet = "ab1 \t,;.";
    for (const char delimiter : {',', ';', '\t', ' '}) {
        for (int trial = 0; trial < 20000; ++trial) {
            std::string line(random() % 9, ' ');
            for (char& c : line) c = alphabet[random() % alphabet.size()];
            Records expected;
            csv_parser parser;
            ASSERT_EQ(csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL), 0);
            csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
            const std::string fed = line + "\n";
            csv_parse(&parser, fed.data(), fed.size(), Records::on_field, Records::on_row, &expected);
            csv_fini(&parser, Records::on_field, Records::on_row, &expected);
            csv_free(&parser);
            expected.rows.pop_back();  // the row still open

            std::vector<std::string> cells;
            const bool is_row = split_unquoted_line(line, delimiter, [&](std::string_view cell) {
                cells.emplace_back(cell);
            });
            // For "a,b" split at commas, rows was {a,b} plus the open row, so one is left after
            // the pop. Two spaces split at commas are a blank line, which leaves none, and
            // split_unquoted_line must then return false. With the space itself as delimiter, two
            // spaces are a row of three empty cells.
            ASSERT_EQ(is_row, expected.rows.size() == 1) << "[" << line << "] delimiter " << int(delimiter);
            if (is_row) {
                ASSERT_EQ(cells, expected.rows[0]) << "[" << line << "] delimiter " << int(delimiter);
            }
        }
    }
}

// ------------------------------------------------------------------------------- whole files

// Every case reads number column x and text column t.
struct ReadCase {
    // Goes into both the file name and the test name, so it must be unique in its table and hold
    // only letters, digits and underscores, as GoogleTest asks of parameter names.
    const char* name;
    std::string content;
    std::vector<double> x;
    std::vector<std::string> t;
    std::vector<std::int64_t> x_missing_rows = {};
    std::vector<std::int64_t> x_missing_lines = {};
    std::vector<std::int64_t> t_missing_rows = {};
    std::vector<std::int64_t> t_missing_lines = {};
    char delimiter = ',';
};

class ReadFile : public testing::TestWithParam<std::tuple<ReadCase, bool>> {};

TEST_P(ReadFile, GivesTheColumnsUnderTheCellRules) {
    const auto& [read_case, gzip] = GetParam();
    const std::string path = write_file(read_case.name, read_case.content, gzip);
    auto read = read_csv_columns(path, {{"x", false}, {"t", true}}, read_case.delimiter);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->rows, static_cast<std::int64_t>(read_case.x.size()));
    CsvColumn& x = read->columns.at(0);
    CsvColumn& t = read->columns.at(1);
    expect_same_numbers(numbers_of(x), read_case.x);
    EXPECT_EQ(texts_of(t), read_case.t);
    EXPECT_EQ(x.missing_rows, read_case.x_missing_rows);
    EXPECT_EQ(x.missing_lines, read_case.x_missing_lines);
    EXPECT_EQ(t.missing_rows, read_case.t_missing_rows);
    EXPECT_EQ(t.missing_lines, read_case.t_missing_lines);
    std::remove(path.c_str());
}

const ReadCase kReadCases[] = {
    {"plain", "x,t\n1,a\n2.5,b\n-3,a\n", {1, 2.5, -3}, {"a", "b", "a"}},
    {"other_columns_ignored", "u,x,v,t,w\nq,1,\"r,\",a,z\nq,2,,b,\n", {1, 2}, {"a", "b"}},
    {"byte_order_mark", "\xEF\xBB\xBFx,t\n1,a\n", {1}, {"a"}},
    {"header_trimmed", " x\t, t \n1,a\n", {1}, {"a"}},
    {"unquoted_cells_trimmed", "x,t\n 1 ,\t female \n\t2\t, male\n", {1, 2}, {"female", "male"}},
    {"inner_spaces_kept", "x,t\n1,new  york\n", {1}, {"new  york"}},
    {"quoted_text_keeps_inner_spaces", "x,t\n1,\" female\"\n2, \"male \" \n", {1, 2}, {" female", "male "}},
    {"quoted_number", "x,t\n\"1.5\",a\n", {1.5}, {"a"}},
    {"quoted_delimiter_and_quotes", "x,t\n1,\"a,\"\"b\"\"\"\n", {1}, {"a,\"b\""}},
    {"quoted_line_breaks", "x,t\n1,\"a\nb\"\n2,\"c\r\nd\"\n", {1, 2}, {"a\nb", "c\r\nd"}},
    {"quoted_cell_over_three_lines", "x,t\n1,\"a\nmiddle, part\nb\"\n2,c\n", {1, 2}, {"a\nmiddle, part\nb", "c"}},
    {"carriage_return_inside_a_line_ends_the_row", "x,t\n1,a\r2,b\n", {1, 2}, {"a", "b"}},
    {"crlf", "x,t\r\n1,a\r\n2,b\r\n", {1, 2}, {"a", "b"}},
    {"no_final_line_feed", "x,t\n1,a\n2,b", {1, 2}, {"a", "b"}},
    {"blank_lines_skipped", "\nx,t\n\n1,a\n   \n\t\n2,b\n\n\n", {1, 2}, {"a", "b"}},
    {"missing_cells",
     "x,t\n1,a\n,b\nNA,\n \"\" ,N/A\n5,\"NA\"\n",
     {1, kNaN, kNaN, kNaN, 5},
     {"a", "b", kMissing, kMissing, kMissing},
     {1, 2, 3},
     {3, 4, 5},
     {2, 3, 4},
     {4, 5, 6}},
    {"missing_after_quoted_line_break", "x,t\n1,\"a\nb\"\n,c\n", {1, kNaN}, {"a\nb", "c"}, {1}, {4}},
    {"numbers_that_are_not_finite", "x,t\n1,a\nnan,b\n-Infinity,c\n\"1e999\",d\n+INF,e\n",
     {1, kNaN, kNaN, kNaN, kNaN}, {"a", "b", "c", "d", "e"}, {1, 2, 3, 4}, {3, 4, 5, 6}},
    {"nan_in_a_text_column_is_text", "x,t\n1,nan\n", {1}, {"nan"}},
    {"texts_coded_in_first_seen_order", "x,t\n1,b\n2,a\n3,b\n4,c\n5,a\n", {1, 2, 3, 4, 5}, {"b", "a", "b", "c", "a"}},
    {"text_that_looks_like_a_number", "x,t\n1,1.0\n2,1\n", {1, 2}, {"1.0", "1"}},
    {"semicolons", "x;t\n1.5;a,b\n", {1.5}, {"a,b"}, {}, {}, {}, {}, ';'},
    {"tabs", "x\tt\n1\ta b\n2\t\n", {1, 2}, {"a b", kMissing}, {}, {}, {1}, {3}, '\t'},
};

// Bool() doubles the cases, so each content is read from a plain file and from a gzip file against
// the same expected result. The suffix keeps the two test names distinct, which GoogleTest needs.
INSTANTIATE_TEST_SUITE_P(Files, ReadFile, testing::Combine(testing::ValuesIn(kReadCases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_gzip" : "_plain");
                         });

// ------------------------------------------------------------------------------- errors

struct ErrorCase {
    const char* name;
    std::string content;
    std::string message;  // after "<path>: "
};

class ReadError : public testing::TestWithParam<std::tuple<ErrorCase, bool>> {};

TEST_P(ReadError, NamesFileLineAndColumn) {
    const auto& [error_case, gzip] = GetParam();
    const std::string path = write_file(std::string("error_") + error_case.name, error_case.content, gzip);
    auto read = read_csv_columns(path, {{"x", false}, {"t", true}}, ',');
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, path + ": " + error_case.message);
    std::remove(path.c_str());
}

const ErrorCase kErrorCases[] = {
    {"empty", "", "empty file (the first line must name the columns)"},
    {"only_blank_lines", "\n \n\r\n", "empty file (the first line must name the columns)"},
    {"two_line_feeds", "\n\n", "empty file (the first line must name the columns)"},
    {"one_line_feed", "\n", "empty file (the first line must name the columns)"},
    {"one_byte", "x", "no column 't' (the file has 'x')"},
    {"header_without_line_feed", "x,t", "no data rows below the header"},
    {"only_byte_order_mark", "\xEF\xBB\xBF", "empty file (the first line must name the columns)"},
    {"header_only", "x,t\n", "no data rows below the header"},
    {"header_and_blank_lines", "x,t\n\n\n", "no data rows below the header"},
    {"no_column", "a,t\n1,2\n", "no column 'x' (the file has 'a', 't')"},
    {"duplicate_column", "x,t,x\n1,a,2\n", "column 'x' appears 2 times in the header"},
    {"short_row", "x,t\n1,a\n2\n", "line 3: 1 fields, the header has 2"},
    {"long_row", "x,t\n1,a,\n", "line 2: 3 fields, the header has 2"},
    {"long_row_after_crlf", "x,t\r\n1,a\r\n\r\n1,a,b\r\n", "line 4: 3 fields, the header has 2"},
    {"not_a_number", "x,t\n1,a\nabc,b\n", "line 3, column 'x': 'abc' is not a number"},
    {"nan_with_more", "x,t\nnan1,a\n", "line 2, column 'x': 'nan1' is not a number"},
    {"line_too_long", "x,t\n1,a\n2," + std::string(kMaxLineBytes, 'b') + "\n",
     "line 3: longer than 1 MiB (1048576 bytes), the longest line a data file may hold"},
    {"last_line_too_long", "x,t\n1,a\n2," + std::string(kMaxLineBytes, 'b'),
     "line 3: longer than 1 MiB (1048576 bytes), the longest line a data file may hold"},
    {"header_too_long", "x,t," + std::string(3 * kMaxLineBytes, 'h') + "\n1,a,b\n",
     "line 1: longer than 1 MiB (1048576 bytes), the longest line a data file may hold"},
    {"quoted_cell_too_long", "x,t\n1,a\n2,\"" + [] {
         // Each round adds 1000 letters and a line feed, so no single line comes near the limit
         // and it is the cell that grows too long. The loop ends after 1048 rounds, at 1049048
         // bytes, the first multiple of 1001 above 1048576.
         std::string lines;
         while (lines.size() <= kMaxLineBytes) lines += std::string(1000, 'c') + "\n";
         return lines;
     }() + "\"\n",
     "line 3: a quoted cell longer than 1 MiB (1048576 bytes), the longest cell a data file may hold"},
    {"underscore", "x,t\n1_0,a\n", "line 2, column 'x': '1_0' is not a number"},
    {"quoted_spaces_around_a_number", "x,t\n\" 1\",a\n", "line 2, column 'x': ' 1' is not a number"},
    {"lines_counted_through_quoted_breaks", "x,t\n1,\"a\nb\"\nzz,c\n", "line 4, column 'x': 'zz' is not a number"},
    {"cell_ending_on_a_later_line", "x,t\n\"1\n\",a\n", "line 3, column 'x': '1\\n' is not a number"},
    {"stray_quote", "x,t\n1,a\"b\n", "line 2: a stray quote (a quote opens a cell, closes it, or is doubled "
                                      "inside a quoted cell)"},
    {"text_after_closing_quote", "x,t\n1,a\n2,\"b\"c\n", "line 3: a stray quote (a quote opens a cell, closes "
                                                         "it, or is doubled inside a quoted cell)"},
    {"unclosed_quote", "x,t\n1,a\n2,\"b\n3,c\n", "line 3: a quoted cell is not closed before the end of the file"},
    {"unclosed_quote_on_last_line", "x,t\n1,a\n2,\"b", "line 3: a quoted cell is not closed before the end of the file"},
    {"text_not_utf8", "x,t\n1,caf\xe9\n", "line 2, column 't': 'caf\\xe9' is not UTF-8 text"},
    {"header_not_utf8", "x,t,\xff\n1,a,b\n", "line 1: the header is not UTF-8 text"},
};

INSTANTIATE_TEST_SUITE_P(Files, ReadError, testing::Combine(testing::ValuesIn(kErrorCases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_gzip" : "_plain");
                         });

// ------------------------------------------------------------------------------- pieces

// Everything a read gives, values as bits, and the progress calls it made (every 2 rows).
struct ReadOutcome {
    // Holds the message of a failed read, or "<stopped>" when progress ended it. On failure the
    // other fields except progress keep their defaults, so two failed reads are equal when error
    // and progress agree.
    std::string error;
    std::int64_t rows = 0;
    // Bits instead of doubles, because the defaulted comparison would find NaN unequal to itself
    // and could not tell -0.0 from 0.0.
    std::vector<std::vector<std::uint64_t>> number_bits;
    // Codes are compared as raw numbers, so a read in pieces must hand out the same codes as the
    // serial read, not merely codes that lead to the same texts.
    std::vector<std::vector<std::int32_t>> codes;
    std::vector<std::vector<std::string>> dictionaries;
    std::vector<std::vector<std::int64_t>> missing_rows, missing_lines;
    std::vector<std::string> first_missing;
    std::vector<std::int64_t> run_rows, run_lines;
    std::vector<std::int64_t> progress;
    bool operator==(const ReadOutcome&) const = default;
};

// `stop_after`: progress says stop at that call.
ReadOutcome read_outcome(const std::string& path, char delimiter, std::size_t piece_bytes, std::size_t stop_after = 0) {
    ReadOutcome outcome;
    // The count is pushed before the size is compared, so the size is at least 1 and the default
    // stop_after of 0 never stops the read. With 2, the first call returns true and the second
    // false.
    auto read = read_csv_columns(path, {{"x", false}, {"t", true}}, delimiter, [&](std::int64_t rows) {
        outcome.progress.push_back(rows);
        return outcome.progress.size() != stop_after;
    }, 2, piece_bytes);
    if (!read) {
        outcome.error = read.error().error_class == ErrorClass::pending_exception ? "<stopped>" : read.error().message;
        return outcome;
    }
    outcome.rows = read->rows;
    for (CsvColumn& column : read->columns) {
        if (column.text) {
            std::vector<std::int32_t> codes(column.codes.size());
            column.codes.drain_into(codes.data());
            outcome.codes.push_back(codes);
        } else {
            std::vector<double> values(column.numbers.size());
            column.numbers.drain_into(values.data());
            std::vector<std::uint64_t> bits(values.size());
            std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
            outcome.number_bits.push_back(bits);
        }
        outcome.dictionaries.push_back(column.dictionary);
        outcome.missing_rows.push_back(column.missing_rows);
        outcome.missing_lines.push_back(column.missing_lines);
        outcome.first_missing.push_back(column.first_missing);
    }
    outcome.run_rows = read->run_rows;
    outcome.run_lines = read->run_lines;
    return outcome;
}

struct PieceCase {
    const char* name;
    std::string content;
    char delimiter = ',';
};

class ReadInPieces : public testing::TestWithParam<std::tuple<PieceCase, bool>> {};

// Cut anywhere, even into pieces of a byte, the file reads exactly as on one thread, or fails
// with the same error after the same progress calls.
TEST_P(ReadInPieces, ReadsAsOneThreadReads) {
    const auto& [piece_case, gzip] = GetParam();
    const std::string path = write_file(std::string("pieces_") + piece_case.name, piece_case.content, gzip);
    // The serial read is the reference, so a case carries no expected result. stopped is a second
    // reference, ended at the second progress call, which comes at row 4; a file that ends or
    // fails before that row gives the same outcome as serial.
    const ReadOutcome serial = read_outcome(path, piece_case.delimiter, kSerialRead);
    const ReadOutcome stopped = read_outcome(path, piece_case.delimiter, kSerialRead, 2);
    // The smallest pieces can cut between CR and LF, inside the three-byte mark at the start and
    // between two doubled quotes; the larger ones can hold whole rows.
    for (const std::size_t piece_bytes : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                          std::size_t{8}, std::size_t{13}, std::size_t{64}, std::size_t{4096},
                                          kPieceBytes}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece_bytes) + " bytes");
        const ReadOutcome pieces = read_outcome(path, piece_case.delimiter, piece_bytes);
        // Compared by itself because a failure then prints both messages, while the comparison of
        // whole outcomes only says false.
        EXPECT_EQ(pieces.error, serial.error);
        EXPECT_TRUE(pieces == serial);
        EXPECT_TRUE(read_outcome(path, piece_case.delimiter, piece_bytes, 2) == stopped);
    }
    std::remove(path.c_str());
}

std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// A row of quoted cells with line breaks, longer than a piece and the reach a cut is looked for in.
std::string row_of_broken_cells() {
    std::string header = "x,t";
    std::string row = "1,a";
    for (int c = 0; c < 3000; ++c) {
        header += ",c" + std::to_string(c);
        row += ",\"" + repeated(std::string(99, 'w') + "\n", 20) + "\"";
    }
    return header + "\n2,b\n" + row + "\n3,c\n";
}

// The bytes of a piece alone do not tell whether it starts inside a quoted cell, where a line feed
// is text and ends no row, and a stray or unclosed quote upsets a guess made from counting quotes.
// Other cases put late in the file what depends on earlier pieces: new texts, line numbers after
// quoted breaks, an error on a later row. 9007199254740993 is 2^53 + 1, which no double holds. In
// quoted_cell_too_long, 1100 lines of 1000 bytes make 1100000, above the limit of 1048576.
const PieceCase kPieceCases[] = {
    {"quoted_breaks_and_doubled_quotes",
     "x,t\n1,\"a\nb\"\n2,\"say \"\"hi\"\"\nthere\"\n\"3\",\"\"\"\"\n4,\"x,\ny\"\n5,c\n"},
    {"crlf_blank_lines_and_byte_order_mark", "\xEF\xBB\xBFx,t\r\n1,a\r\n\r\n2,b\r\n   \r\n\t\r\n3,a\r\n\r\n"},
    {"carriage_returns_inside_lines", "x,t\n1,a\r2,b\r\r3,c\n \r4,d\r"},
    {"missing_cells", "x,t\n,a\nNA,\n3,N/A\nnan,b\n5,\"\"\n-inf,NA\n,\n"},
    {"texts_first_seen_in_later_pieces", "x,t\n1,a\n2,a\n3,b\n4,a\n5,c\n6,b\n7,\"d\ne\"\n8,c\n9,e\n"},
    {"numbers_of_every_form", "x,t\n-0,a\n+.5,a\n5.,a\n1e5,a\n0.1,a\n123456789012345678901,a\n9007199254740993,a\n"},
    {"quoted_header_over_lines", "\n \n\"x\",\"a\nb\",t\r\n1,2,c\n3,4,d"},
    {"no_final_line_feed_after_a_quote", "x,t\n1,a\n2,\"b\""},
    {"semicolons_and_spaces", " x ; t \n 1 ;  a b \n2;\"c;d\"\n", ';'},
    {"error_on_the_first_row", "x,t\nzz,a\n2,b\n3,c\n"},
    {"error_on_a_later_row", "x,t\n1,a\n2,b\n3,\"c\nd\"\n4,d\nbad,e\n6,f\n7,g\n"},
    {"field_count_on_a_later_row", "x,t\n1,a\n2,b\n3,c\n4\n5,e\n"},
    {"text_not_utf8_later", "x,t\n1,a\n2,b\n3,caf\xe9\n4,d\n"},
    {"stray_quote", "x,t\n1,a\n2,b\"c\n3,\"d\n4,e\n5,f\n"},
    {"stray_quote_after_a_closed_cell", "x,t\n1,a\n2,\"b\"c\n3,\"d\n4\",e\n5,f\n"},
    {"unclosed_quote", "x,t\n1,a\n2,\"b\n3,c\n4,d\n"},
    {"header_only", "x,t\n\n\n"},
    {"only_blank_lines", "\n\r\n \n"},
    {"long_line", "x,t\n1,a\n2," + std::string(kMaxLineBytes, 'b') + "\n3,c\n"},
    {"long_line_with_an_error_before_it", "x,t\n1,a\r2,b\rbad," + std::string(kMaxLineBytes, 'b') + "\n3,c\n"},
    {"long_line_after_a_row_on_it", "x,t\n1,a\r2,b\r3," + std::string(kMaxLineBytes, 'b') + "\n4,c\n"},
    {"long_line_without_line_feed", "x,t\n1,a\n2," + std::string(kMaxLineBytes + 10, 'b')},
    {"quoted_cell_too_long", "x,t\n1,a\n2,\"" + repeated(std::string(999, 'c') + "\n", 1100) + "\"\n3,c\n"},
    {"row_of_broken_cells", row_of_broken_cells()},
};

INSTANTIATE_TEST_SUITE_P(Files, ReadInPieces, testing::Combine(testing::ValuesIn(kPieceCases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_gzip" : "_plain");
                         });

// A gzip stream cut short fails after the lines before the cut are read, however the file is cut.
TEST(ReadInPieces, ReadsACutGzipStreamAsOneThreadReads) {
    std::string content = "x,t\n";
    for (int i = 0; i < 20000; ++i) content += std::to_string(i) + (i == 15000 ? ",\"a\nb\"\n" : ",a\n");
    const std::string whole = write_file("cut_source", content, true);
    std::ifstream stream(whole, std::ios::binary);
    const std::string compressed((std::istreambuf_iterator<char>(stream)), {});
    std::remove(whole.c_str());
    // A gzip file ends in eight bytes, the CRC-32 and the length. Dropping 12 takes those and the
    // last four bytes before them, so this cut falls close to the end, while a third of the size
    // cuts far earlier.
    for (const std::size_t keep : {compressed.size() / 3, compressed.size() - 12}) {
        const std::string path = temporary_path("cut.csv.gz");
        std::ofstream(path, std::ios::binary) << compressed.substr(0, keep);
        const ReadOutcome serial = read_outcome(path, ',', kSerialRead);
        // Without this, two reads that both overlooked the cut would count as equal and pass.
        EXPECT_FALSE(serial.error.empty());
        for (const std::size_t piece_bytes : {std::size_t{7}, std::size_t{4096}, kPieceBytes}) {
            EXPECT_TRUE(read_outcome(path, ',', piece_bytes) == serial) << piece_bytes;
        }
        std::remove(path.c_str());
    }
}

// The cell is kept in its quoted form. In x the first missing cell is -inf, a number but not a
// finite one, and the empty cell on the next line does not replace it; in t the empty cell comes
// before NA.
TEST(ReadCsvColumns, NamesTheFirstMissingCellOfEachColumn) {
    const std::string path = write_file("first_missing", "x,t\n1,a\n-inf,\n,NA\n", false);
    auto read = read_csv_columns(path, {{"x", false}, {"t", true}}, ',');
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->columns[0].first_missing, "'-inf'");
    EXPECT_EQ(read->columns[1].first_missing, "''");
    std::remove(path.c_str());
}

// Each row's line, in runs: blank lines and quoted line breaks start a new run.
TEST(ReadCsvColumns, GivesTheLineOfEveryRowInRuns) {
    const std::string path =
        write_file("runs", "\nx,t\n1,a\n2,b\n\n\n3,c\n4,\"d\ne\"\n5,f\n6,g", false);
    // The quoted break is in column t, which is not asked for; it must still move the line count.
    auto read = read_csv_columns(path, {{"x", false}}, ',');
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->run_rows, (std::vector<std::int64_t>{0, 2, 3}));
    EXPECT_EQ(read->run_lines, (std::vector<std::int64_t>{3, 7, 9}));
    std::remove(path.c_str());
}

TEST(ReadCsvColumns, CallsProgressEveryNRowsAndStopsWhenItSaysSo) {
    std::string content = "x,t\n";
    for (int i = 0; i < 10; ++i) content += std::to_string(i) + ",a\n";
    const std::string path = write_file("progress", content, false);
    std::vector<std::int64_t> seen;
    auto read = read_csv_columns(path, {{"x", false}}, ',', [&](std::int64_t rows) {
        seen.push_back(rows);
        return true;
    }, 4);
    ASSERT_TRUE(read.has_value());
    // Ten rows with a call every four give 4 and 8, and no closing call for the last two rows.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{4, 8}));
    auto stopped = read_csv_columns(path, {{"x", false}}, ',', [](std::int64_t) { return false; }, 3);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().error_class, ErrorClass::pending_exception);
    std::remove(path.c_str());
}

TEST(ReadCsvColumns, ReportsAFileItCannotRead) {
    const std::string path = temporary_path("does_not_exist.csv");
    auto read = read_csv_columns(path, {{"x", false}}, ',');
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, path + ": cannot read the data file: No such file or directory");
}

// zlib reports a cut stream as the end of the file unless asked; neither kind of damage may pass.
TEST(ReadCsvColumns, ReportsDamagedGzipData) {
    std::string content = "x,t\n";
    // The largest product, 199999 * 7919 = 1583792081, fits a 32-bit int; a loop running past i =
    // 271181 would overflow it.
    for (int i = 0; i < 200000; ++i) content += std::to_string(i * 7919 % 100003) + ",a\n";
    std::string compressed;
    {
        const std::string path = write_file("damaged_source", content, true);
        std::ifstream stream(path, std::ios::binary);
        compressed.assign(std::istreambuf_iterator<char>(stream), {});
        std::remove(path.c_str());
    }
    std::string bad_check = compressed;
    // The CRC-32 takes the bytes from size - 8 to size - 5 and the length the last four, so this
    // is the third CRC byte. A xor with a nonzero value is certain to change it. The compressed
    // data stays whole, so the damage shows only when the sum is checked.
    bad_check[bad_check.size() - 6] ^= 0x5A;  // the trailer's CRC-32
    for (const std::string& damaged : {compressed.substr(0, compressed.size() / 2), bad_check}) {
        const std::string path = temporary_path("damaged.csv.gz");
        std::ofstream(path, std::ios::binary) << damaged;
        auto read = read_csv_columns(path, {{"x", false}}, ',');
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(read.error().message.starts_with(path + ": cannot read the data file: ")) << read.error().message;
        std::remove(path.c_str());
    }
}

TEST(ReadCsvColumns, RefusesADelimiterThatCannotSeparateCells) {
    // A quote or a line break already has a meaning in the format, and a7 is not ASCII: in UTF-8
    // it is a continuation byte, so splitting at it could cut characters apart.
    for (const char delimiter : {'"', '\n', '\r', '\xa7'}) {
        // No test here writes unused.csv, so an error of class usage, not a failed open, shows
        // that the delimiter is checked first.
        auto read = read_csv_columns("unused.csv", {{"x", false}}, delimiter);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().error_class, ErrorClass::usage);
    }
}

TEST(ReadCsvColumns, RefusesAColumnRequestedTwice) {
    auto read = read_csv_columns("unused.csv", {{"x", false}, {"x", true}}, ',');
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "column 'x' is requested twice");
}

// Rows spread over many of the reader's 1 MiB blocks and the columns' value blocks: lines cut at a
// block's end, codes past the first block, missing rows counted from the whole file.
class ManyRows : public testing::TestWithParam<bool> {};

TEST_P(ManyRows, ReadTheSameAsWritten) {
    constexpr std::size_t kRows = 300000;
    const std::vector<std::string> facets = {"female", "male", "non-binary, \"other\"", "unknown"};
    std::string content = "\xEF\xBB\xBFid,x,t\r\n";
    std::vector<double> x;
    std::vector<std::string> t;
    for (std::size_t i = 0; i < kRows; ++i) {
        // Rows 7, 1007, 2007 and so on are missing, 300 in all.
        const double value = i % 1000 == 7 ? kNaN : static_cast<double>(i) / 7.0 - 1000.0;
        // 7919 leaves 3 when divided by 4, so the index goes 0, 3, 2, 1 and around again:
        // neighbouring rows differ, and the texts are first seen in another order than facets
        // lists them.
        const std::string& facet = facets[(i * 7919) % facets.size()];
        char number[40];
        // 17 significant digits are enough to bring back the same double, which the exact
        // comparison at the end relies on.
        std::snprintf(number, sizeof number, "%.17g", value);
        content += std::to_string(i) + "," + (std::isnan(value) ? "NA" : number) + ",\"";
        for (const char c : facet) content += c == '"' ? std::string("\"\"") : std::string(1, c);
        content += "\"\r\n";
        x.push_back(value);
        t.push_back(facet);
    }
    const std::string path = write_file(GetParam() ? "many_gzip" : "many", content, GetParam());
    // t is asked for before x although the file has x first, so columns returned in file order
    // would be caught.
    auto read = read_csv_columns(path, {{"t", true}, {"x", false}}, ',');
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->rows, static_cast<std::int64_t>(kRows));
    EXPECT_EQ(texts_of(read->columns[0]), t);
    // A text that turns up again in a later block must get its old code, not a new entry.
    EXPECT_EQ(read->columns[0].dictionary.size(), facets.size());
    expect_same_numbers(numbers_of(read->columns[1]), x);
    EXPECT_EQ(read->columns[1].missing_rows.size(), kRows / 1000);
    EXPECT_EQ(read->columns[1].missing_rows.at(1), 1007);
    EXPECT_EQ(read->columns[1].missing_lines.at(1), 1009);
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, ManyRows, testing::Bool(), [](const auto& info) {
    return info.param ? std::string("gzip") : std::string("plain");
});

}  // namespace
}  // namespace quorvane::reading
