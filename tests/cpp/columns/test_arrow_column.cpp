// Arrow columns read in place label and profile as the same values in a plain vector do.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/columns/arrow_column.hpp"
#include "core/columns/column.hpp"

namespace quorvane {
namespace {

// Buffers a test's chunks point into, kept for the test's life.
struct Buffers {
    // Growing the outer vector moves the inner ones without reallocating their bytes, so a pointer
    // handed out earlier stays valid after later calls to add. A chunk stores bare pointers, so
    // this object must outlive every chunk built from it.
    std::vector<std::vector<char>> held;

    // Copies the elements as raw bytes into a new buffer and returns its start, so the argument
    // may be a temporary.
    template <class T>
    const void* add(const std::vector<T>& values) {
        held.emplace_back(values.size() * sizeof(T));
        // The data pointer of an empty vector may be null, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (!values.empty()) std::memcpy(held.back().data(), values.data(), held.back().size());
        return held.back().data();
    }
};

// The offset and length count rows, not bytes: for booleans they count bits. The chunk keeps the
// pointer alone, so the values must already be held in a Buffers.
ArrowChunk numbers(Buffers&, ArrowValues type, const void* values, std::size_t offset, std::size_t length) {
    ArrowChunk chunk;
    chunk.type = type;
    chunk.values = values;
    chunk.offset = offset;
    chunk.length = length;
    return chunk;
}

// The bits of `values`, least significant first, as Arrow packs booleans.
std::vector<std::uint8_t> packed(const std::vector<int>& values) {
    // Rounds up to whole bytes: 11 values need (11 + 7) / 8 = 2 bytes.
    std::vector<std::uint8_t> bits((values.size() + 7) / 8);
    // Value i lands in bit i % 8 of byte i / 8. The values 1 0 0 1 1 0 1 0 set bits 0, 3, 4 and 6,
    // which makes the byte 89.
    for (std::size_t i = 0; i < values.size(); ++i) bits[i / 8] |= static_cast<std::uint8_t>((values[i] & 1) << (i % 8));
    return bits;
}

LabelColumn arrow_column(std::vector<ArrowChunk> chunks, ElementKind kind) {
    return LabelColumn{kind, ArrowColumn{std::move(chunks), nullptr}};
}

// Each case: an Arrow column and the int64 values a plain integer array holding the same rows has.
struct IntegerCase {
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // It runs inside the test body, so the column points into buffers that live as long as that
    // test.
    ArrowColumn (*make)(Buffers&);
    std::vector<std::int64_t> expected;
};

class IntegerChunks : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerChunks, LabelAndProfileAsTheirIntegers) {
    Buffers buffers;
    const IntegerCase& test = GetParam();
    const LabelColumn column{ElementKind::integer, test.make(buffers)};
    const LabelColumn plain{ElementKind::integer, test.expected};
    // Stops here on a wrong row count, since comparing labels or profiles would then say little
    // about the cause.
    ASSERT_EQ(column.size(), test.expected.size());
    // Each argument occurs among the rows of some cases and is absent from others, so both present
    // and absent values are compared.
    for (const std::int64_t argument : {std::int64_t{0}, std::int64_t{1}, std::int64_t{3}, std::int64_t{-2}}) {
        const Labelled got = label_column(column, LabelArgument(argument));
        const Labelled want = label_column(plain, LabelArgument(argument));
        EXPECT_EQ(got.labels, want.labels) << argument;
        EXPECT_EQ(got.mode, want.mode) << argument;
    }
    // The profile is compared on its own as well, because a wrong distinct count could still
    // happen to give the right labels for the arguments above.
    const ColumnProfile got = profile_column(column);
    const ColumnProfile want = profile_column(plain);
    EXPECT_EQ(got.distinct, want.distinct);
    EXPECT_EQ(got.first, want.first);
    EXPECT_EQ(got.second, want.second);
}

INSTANTIATE_TEST_SUITE_P(
    ArrowColumn, IntegerChunks,
    ::testing::Values(
        IntegerCase{"int8_with_offset",
                    [](Buffers& b) {
                        // The offset skips the leading 9; reading from the buffer's start would
                        // give 9, -2, 3, -2 instead.
                        return ArrowColumn{{numbers(b, ArrowValues::int8, b.add(std::vector<std::int8_t>{9, -2, 3, -2, 3}), 1, 4)}, nullptr};
                    },
                    {-2, 3, -2, 3}},
        IntegerCase{"uint8_above_127",
                    [](Buffers& b) {
                        // The byte for 200 would read as -56 if taken as signed.
                        return ArrowColumn{{numbers(b, ArrowValues::uint8, b.add(std::vector<std::uint8_t>{200, 1, 0}), 0, 3)}, nullptr};
                    },
                    {200, 1, 0}},
        IntegerCase{"booleans_past_a_byte_with_offset",
                    [](Buffers& b) {
                        const auto bits = packed({1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 0});
                        // Rows 3 to 10 of the bits: five come from the first byte and three from
                        // the second, so the offset has to be carried across the byte boundary.
                        return ArrowColumn{{numbers(b, ArrowValues::boolean, b.add(bits), 3, 8)}, nullptr};
                    },
                    {1, 1, 0, 1, 0, 1, 1, 0}},
        IntegerCase{"chunks_with_an_empty_one_decide_together",
                    [](Buffers& b) {
                        const void* first = b.add(std::vector<std::int64_t>{1, 1});
                        // A chunk with no rows, between two that have some; its pointer may be
                        // null and its zero length means nothing is to be read through it.
                        const void* second = b.add(std::vector<std::int32_t>{});
                        const void* third = b.add(std::vector<std::int16_t>{7, 3});
                        // The first chunk alone holds one distinct value and the three together
                        // hold two, 1 and 3, so the count has to run across chunks. Each chunk
                        // also has its own integer width, and the last one's offset skips the 7.
                        return ArrowColumn{{numbers(b, ArrowValues::int64, first, 0, 2),
                                            numbers(b, ArrowValues::int32, second, 0, 0),
                                            numbers(b, ArrowValues::int16, third, 1, 1)},
                                           nullptr};
                    },
                    {1, 1, 3}},
        IntegerCase{"numeric_dictionary_counts_its_values_not_its_codes",
                    [](Buffers& b) {
                        // The codes 0, 1, 2, 0 stand for 3, -2, 3, 3. Counting codes would find
                        // three keys and turn label mode into threshold mode.
                        ArrowChunk chunk = numbers(b, ArrowValues::int8, b.add(std::vector<std::int8_t>{0, 1, 2, 0}), 0, 4);
                        // Entries 3 and 1 hold the same value: two distinct values, three codes.
                        chunk.dictionary = std::make_shared<ArrowChunk>(
                            numbers(b, ArrowValues::int64, b.add(std::vector<std::int64_t>{3, -2, 3}), 0, 3));
                        return ArrowColumn{{chunk}, nullptr};
                    },
                    {3, -2, 3, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArrowColumn, FloatsLabelAsTheirDoubles) {
    Buffers buffers;
    // Both numbers are exact in binary, so widening them from float to double changes nothing and
    // the comparisons below can demand equality.
    const void* values = buffers.add(std::vector<float>{0.5f, 2.0f, 0.5f, 2.0f});
    const LabelColumn column = arrow_column({numbers(buffers, ArrowValues::float32, values, 0, 4)}, ElementKind::floating);
    const LabelColumn plain{ElementKind::floating, std::vector<double>{0.5, 2.0, 0.5, 2.0}};
    // 0.5 and 2.0 count as the keys 0 and 2: two keys, so label mode.
    const Labelled got = label_column(column, LabelArgument(2.0));
    EXPECT_EQ(got.labels, label_column(plain, LabelArgument(2.0)).labels);
    EXPECT_EQ(got.mode, LabelMode::label);
    EXPECT_EQ(arrow_doubles(std::get<ArrowColumn>(column.values)), (std::vector<double>{0.5, 2.0, 0.5, 2.0}));
}

// Rows "a", "", "bb\0", "a long text past twelve", "a" under each string layout.
ArrowChunk utf8_chunk(Buffers& b) {
    ArrowChunk chunk;
    chunk.type = ArrowValues::utf8;
    // The explicit length of 3 keeps the NUL, at which a plain literal would end. The pieces take
    // 2, 3, 23 and 1 characters, 29 in all.
    const std::string characters = std::string("xa") + std::string("bb\0", 3) + "a long text past twelvea";
    chunk.characters = static_cast<const char*>(b.add(std::vector<char>(characters.begin(), characters.end())));
    // String i runs from entry i up to entry i + 1, so seven entries bound six strings. The
    // repeated 2 is the empty string, and 5 to 28 is the long one.
    chunk.values = b.add(std::vector<std::int32_t>{0, 1, 2, 2, 5, 28, 29});
    chunk.offset = 1;  // the row "x" is sliced off
    chunk.length = 5;
    return chunk;
}

ArrowChunk large_utf8_chunk(Buffers& b) {
    ArrowChunk chunk = utf8_chunk(b);
    // The type tells how wide the offsets are, so it and the values buffer have to change
    // together; the characters and the slice are kept from the 32-bit chunk.
    chunk.type = ArrowValues::large_utf8;
    chunk.values = b.add(std::vector<std::int64_t>{0, 1, 2, 2, 5, 28, 29});
    return chunk;
}

ArrowChunk view_chunk(Buffers& b) {
    const std::string out_of_line = "a long text past twelve";
    // One 16-byte view per row, zeroed first so that the bytes after a short text are zero, as the
    // Arrow format asks.
    std::vector<char> views(5 * 16, 0);
    const auto put = [&](std::size_t row, const std::string& text) {
        const auto length = static_cast<std::int32_t>(text.size());
        std::memcpy(views.data() + row * 16, &length, 4);
        // A view has 12 bytes after its length, so a text of up to 12 bytes sits inside it. A
        // longer one stores its first 4 bytes, the index of a buffer and the start within that
        // buffer.
        if (text.size() <= 12) {
            std::memcpy(views.data() + row * 16 + 4, text.data(), text.size());
        } else {
            const std::int32_t buffer = 0;
            const std::int32_t start = 0;
            std::memcpy(views.data() + row * 16 + 4, text.data(), 4);
            // Index 0 refers to the first entry of view_buffers, set below to hold just the long
            // text, which therefore starts at 0.
            std::memcpy(views.data() + row * 16 + 8, &buffer, 4);
            std::memcpy(views.data() + row * 16 + 12, &start, 4);
        }
    };
    put(0, "a");
    put(1, "");
    put(2, std::string("bb\0", 3));
    put(3, out_of_line);
    put(4, "a");
    ArrowChunk chunk;
    chunk.type = ArrowValues::utf8_view;
    chunk.values = b.add(views);
    chunk.view_buffers = {static_cast<const char*>(b.add(std::vector<char>(out_of_line.begin(), out_of_line.end())))};
    chunk.length = 5;
    return chunk;
}

ArrowChunk dictionary_chunk(Buffers& b) {
    ArrowChunk chunk;
    chunk.type = ArrowValues::int16;
    chunk.values = b.add(std::vector<std::int16_t>{1, 2, 3, 0, 1});
    chunk.length = 5;
    ArrowChunk entries = utf8_chunk(b);
    // Widens the slice back to the start, so that "x" becomes entry 0, and cuts it to four
    // entries. Codes 0 to 3 are then the valid ones.
    entries.offset = 0;
    entries.length = 4;
    chunk.dictionary = std::make_shared<ArrowChunk>(entries);  // "x", "a", "", "bb\0"
    return chunk;
}

// The parameter is a builder of a chunk. Each builder listed for this suite must produce the same
// five rows, since the expected labels are shared.
class TextChunks : public ::testing::TestWithParam<ArrowChunk (*)(Buffers&)> {};

TEST_P(TextChunks, CompareTextsAsAStrArrayWould) {
    Buffers buffers;
    const LabelColumn column = arrow_column({GetParam()(buffers)}, ElementKind::text);
    const auto labels = [&](const std::string& text) { return label_column(column, LabelArgument(text)).labels; };
    EXPECT_EQ(labels("a"), (LabelVector{1, 0, 0, 0, 1}));
    EXPECT_EQ(labels(""), (LabelVector{0, 1, 0, 0, 0}));
    // A trailing NUL is no part of an item's text.
    EXPECT_EQ(labels("bb"), (LabelVector{0, 0, 1, 0, 0}));
    // The stored item reads as "bb" while the argument keeps its NUL, so they differ and no row
    // matches.
    EXPECT_EQ(labels(std::string("bb\0", 3)), (LabelVector{0, 0, 0, 0, 0}));
    EXPECT_EQ(labels("a long text past twelve"), (LabelVector{0, 0, 0, 1, 0}));
    EXPECT_EQ(label_column(column, LabelArgument(std::string("a"))).mode, LabelMode::text);
}

ArrowChunk dictionary_with_long_entry(Buffers& b) {
    ArrowChunk chunk = dictionary_chunk(b);
    // The entries keep their own offset of 1, so code 0 has to find "a" and not the sliced-off
    // "x". Codes 0 and 4 name separate entries with equal text, and both must match "a".
    ArrowChunk entries = utf8_chunk(b);  // "a", "", "bb\0", "a long text past twelve", "a"
    chunk.dictionary = std::make_shared<ArrowChunk>(entries);
    chunk.values = b.add(std::vector<std::int16_t>{0, 1, 2, 3, 4});
    return chunk;
}

// dictionary_chunk is left out because its fourth row is "x", not the long text that the shared
// expectations need.
INSTANTIATE_TEST_SUITE_P(ArrowColumn, TextChunks,
                         ::testing::Values(&utf8_chunk, &large_utf8_chunk, &view_chunk, &dictionary_with_long_entry));

TEST(ArrowColumn, CodesOutsideTheDictionaryAreFound) {
    Buffers buffers;
    ArrowChunk chunk = dictionary_chunk(buffers);
    EXPECT_TRUE(codes_within_dictionary(chunk));
    // 4 is the first code past the four entries, and -1 lies below them: both ends of the range
    // are tried.
    for (const std::int16_t bad : {std::int16_t{4}, std::int16_t{-1}}) {
        chunk.values = buffers.add(std::vector<std::int16_t>{0, bad, 1, 0, 1});
        EXPECT_FALSE(codes_within_dictionary(chunk)) << bad;
        // A missing row may hold any code.
        const std::vector<std::uint8_t> validity{0b11101};
        // Bit 1 of the mask is clear, which marks row 1 as missing, the very row with the bad
        // code. The other four rows are present and hold valid codes.
        EXPECT_TRUE(codes_within_dictionary(chunk, validity.data())) << bad;
    }
}

// Each case: a chunk and the rows of it that hold a float NaN.
struct NanCase {
    const char* name;
    ArrowChunk (*make)(Buffers&);
    // Rows count from the chunk's offset, not from the buffer's start, and must be in ascending
    // order to equal what the test collects.
    std::vector<std::size_t> nan_rows;
};

class NanRows : public ::testing::TestWithParam<NanCase> {};

TEST_P(NanRows, AreFoundByRowAndByChunk) {
    Buffers buffers;
    const NanCase& test = GetParam();
    const ArrowChunk chunk = test.make(buffers);
    std::vector<std::size_t> found;
    for (std::size_t row = 0; row < chunk.length; ++row) {
        if (arrow_row_is_nan(chunk, row)) found.push_back(row);
    }
    EXPECT_EQ(found, test.nan_rows);
    // The answer for the whole chunk must agree with the row-by-row search, including false when
    // no row is NaN.
    EXPECT_EQ(arrow_chunk_holds_nan(chunk), !test.nan_rows.empty());
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    ArrowColumn, NanRows,
    ::testing::Values(
        NanCase{"float64_from_an_offset",
                [](Buffers& b) {
                    // The slice holds 1.0, NaN, 2.0 and a NaN with its sign flipped. The NaN
                    // before the offset belongs to no row and must not be counted.
                    return numbers(b, ArrowValues::float64, b.add(std::vector<double>{kNan, 1.0, kNan, 2.0, -kNan}), 1, 4);
                },
                {1, 3}},
        NanCase{"float32",
                [](Buffers& b) {
                    return numbers(b, ArrowValues::float32,
                                   b.add(std::vector<float>{0.5F, std::numeric_limits<float>::quiet_NaN()}), 0, 2);
                },
                {1}},
        NanCase{"infinities_are_values",
                [](Buffers& b) {
                    // An infinity has the same all-ones exponent as a NaN and differs only in its
                    // zero fraction, so a test of the exponent alone would fail here.
                    const double inf = std::numeric_limits<double>::infinity();
                    return numbers(b, ArrowValues::float64, b.add(std::vector<double>{inf, -inf}), 0, 2);
                },
                {}},
        NanCase{"integers_hold_none",
                [](Buffers& b) { return numbers(b, ArrowValues::int64, b.add(std::vector<std::int64_t>{0, -1}), 0, 2); },
                {}},
        NanCase{"a_dictionary_row_naming_a_nan_entry",
                [](Buffers& b) {
                    // Code 7 names no entry: not NaN (a null row may hold any code).
                    ArrowChunk chunk = numbers(b, ArrowValues::int16, b.add(std::vector<std::int16_t>{0, 1, 7, 1, 0}), 0, 5);
                    // Entry 1 is the NaN, so rows 1 and 3, whose code is 1, are the ones found.
                    // Code 7 lies past the two entries and must not be used to read one.
                    chunk.dictionary = std::make_shared<ArrowChunk>(
                        numbers(b, ArrowValues::float64, b.add(std::vector<double>{2.5, kNan}), 0, 2));
                    return chunk;
                },
                {1, 3}}),
    [](const ::testing::TestParamInfo<NanCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
