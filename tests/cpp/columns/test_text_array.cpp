// Text columns labelled in place must give the labels of the items' texts (units with trailing NULs
// removed) compared with the argument: over every encoding (code points in either byte order, bytes),
// every stride and the texts that padding makes tricky.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/columns/column.hpp"
#include "core/columns/labelling.hpp"
#include "core/columns/text_array.hpp"

namespace quorvane {
namespace {

using namespace std::string_literals;  // embedded NULs stay in the items

// Items of `width` units laid out `step` items apart (negative: walked from the back; zero: every
// item is the first), as NumPy views are.
struct TextLayout {
    std::vector<char> storage;
    // Points into storage, so a copied TextLayout would still refer to the storage of the
    // original.
    TextArray array;

    // Builds the array so that item i starts i * step items from the base. Three items of width 7
    // in four-byte units at step -2 need 5 slots of 28 bytes: item 0 goes to slot 4, the base is
    // 112 bytes in and the stride is -56. Items must hold at most width units, because the copy
    // below runs to the item's own length.
    TextLayout(const std::vector<std::u32string>& items, std::size_t width, TextEncoding encoding, std::ptrdiff_t step) {
        const std::size_t unit = holds_code_points(encoding) ? 4 : 1;
        const std::size_t item_size = width * unit;
        const std::size_t distance = static_cast<std::size_t>(step < 0 ? -step : step);
        // A step of 0 gives a distance of 0 and so a single slot, shared by all positions.
        const std::size_t slots = items.empty() ? 0 : (items.size() - 1) * distance + 1;
        storage.assign(slots * item_size + 1, '\x7f');  // filler between items must never be read
        // At step 0 only the first item is written; later ones would overwrite it in the same
        // slot.
        for (std::size_t i = 0; i < items.size() && (step != 0 || i == 0); ++i) {
            const std::size_t slot = step < 0 ? (items.size() - 1 - i) * distance : i * distance;
            char* item = storage.data() + slot * item_size;
            // Clearing the whole item first gives shorter texts their NUL padding in place of the
            // filler.
            std::memset(item, 0, item_size);
            for (std::size_t k = 0; k < items[i].size(); ++k) {
                if (unit == 4) {
                    std::uint32_t code = items[i][k];
                    // Swapping the code before the copy stores it in the byte order opposite to
                    // the machine's.
                    if (encoding == TextEncoding::ucs4_swapped) code = __builtin_bswap32(code);
                    std::memcpy(item + 4 * k, &code, 4);
                } else {
                    item[k] = static_cast<char>(items[i][k]);
                }
            }
        }
        const char* base = storage.data();
        if (step < 0 && !items.empty()) base += (items.size() - 1) * distance * item_size;
        array = TextArray{base, items.size(), step * static_cast<std::ptrdiff_t>(item_size), item_size, encoding};
    }
};

// Encodes code points by the standard UTF-8 length classes, without rejecting surrogates or values
// above 0x10FFFF. U+00E9 takes the two-byte branch and gives C3 A9; U+1F600 takes the last one and
// gives F0 9F 98 80.
std::string utf8(const std::u32string& text) {
    std::string bytes;
    for (const char32_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        if (code < 0x80) {
            bytes += static_cast<char>(code);
        } else if (code < 0x800) {
            bytes += static_cast<char>(0xC0 | (code >> 6));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes += static_cast<char>(0xE0 | (code >> 12));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (code >> 18));
            bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return bytes;
}

// Keeps one byte per unit, so units must be at most 0xFF. The parameterised test replaces larger
// ones beforehand, as the cast would otherwise keep only their low byte.
std::string as_bytes(const std::u32string& text) {
    std::string bytes;
    for (const char32_t c : text) bytes += static_cast<char>(c);
    return bytes;
}

// What the item-by-item reading gives: each item's text with trailing NULs removed, compared whole.
LabelVector labels_of_texts(const std::vector<std::u32string>& items, std::size_t width, std::ptrdiff_t step,
                            const std::string& argument, TextEncoding encoding) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // At step 0 the expected text is that of the first item for every row, matching what the
        // layout stores. The cut to width comes before the trimming, since a cut can expose a NUL
        // at the end.
        std::u32string text = items[step == 0 ? 0 : i].substr(0, width);
        while (!text.empty() && text.back() == U'\0') text.pop_back();
        texts.push_back(holds_code_points(encoding) ? utf8(text) : as_bytes(text));
    }
    return label_text(texts, argument);
}

// The longest items have 7 units, so width 7 cuts none, while width 4 turns the first into "fema".
// The s suffix keeps embedded and trailing NULs, which a plain literal would end at.
const std::vector<std::u32string> kItems = {
    U"female"s, U"male"s, U""s, U"fe\0male"s, U"female\0"s, U"f\u00e9male"s, U"\U0001F600"s, U"FEMALE"s, U"male\0\0"s, U"\0"s,
};
// Arguments are not trimmed as items are, so one ending in NUL can equal no item's text, even
// where the item was written with the same NUL. The others try a prefix, a text filling all 7
// units and one of 8 units that cannot fit.
const std::vector<std::u32string> kArguments = {
    U"female"s, U"male"s, U""s, U"fe\0male"s, U"female\0"s, U"\0"s, U"f\u00e9male"s, U"\U0001F600"s, U"fem"s, U"femalex"s,
    U"females!"s,
};

struct Case {
    TextEncoding encoding;
    std::size_t width;
    std::ptrdiff_t step;
};

class TextLabels : public testing::TestWithParam<Case> {};

TEST_P(TextLabels, InPlaceLabelsEqualThoseOfTheItemsTexts) {
    const Case c = GetParam();
    std::vector<std::u32string> items;
    for (std::u32string item : kItems) {
        if (c.encoding == TextEncoding::bytes) {
            // A byte cannot hold the emoji, so it becomes '?', while U+00E9 still fits. Arguments
            // get the same replacement below, which keeps the emoji argument matching its item.
            for (char32_t& unit : item) unit = unit > 0xFF ? U'?' : unit;
        }
        // Cutting to the width here meets the layout's precondition that no item is longer than
        // its slot.
        items.push_back(item.substr(0, c.width));
    }
    const TextLayout layout(items, c.width, c.encoding, c.step);
    for (std::u32string argument : kArguments) {
        if (c.encoding == TextEncoding::bytes) {
            for (char32_t& unit : argument) unit = unit > 0xFF ? U'?' : unit;
        }
        const std::string text = holds_code_points(c.encoding) ? utf8(argument) : as_bytes(argument);
        // The left side reads the padded storage through the stride; the right side is computed
        // from the separate texts, so an error in stepping or padding shows as a difference.
        EXPECT_EQ(label_text(layout.array, text), labels_of_texts(items, c.width, c.step, text, c.encoding))
            << "argument of " << text.size() << " bytes";
        const LabelColumn column{ElementKind::text, layout.array};
        EXPECT_EQ(column.size(), items.size());
        // The labels must be the same whether label_column settles the mode itself or is handed
        // the text mode, as in the next check.
        EXPECT_EQ(label_column(column, LabelArgument(text)).labels, label_text(layout.array, text));
        EXPECT_EQ(label_column(column, LabelArgument(text), LabelMode::text), label_text(layout.array, text));
    }
}

// Width 4 cuts the longer items, width 1 leaves a single unit, and width 0 makes every item empty,
// so its byte stride is 0 as well. Step 0 repeats the first item.
INSTANTIATE_TEST_SUITE_P(Layouts, TextLabels,
                         testing::Values(Case{TextEncoding::ucs4, 7, 1}, Case{TextEncoding::ucs4, 7, 3},
                                         Case{TextEncoding::ucs4, 7, -1}, Case{TextEncoding::ucs4, 7, -2},
                                         Case{TextEncoding::ucs4, 7, 0}, Case{TextEncoding::ucs4, 4, 1},
                                         Case{TextEncoding::ucs4, 1, 1}, Case{TextEncoding::ucs4, 0, 1},
                                         Case{TextEncoding::ucs4_swapped, 7, 1}, Case{TextEncoding::ucs4_swapped, 7, -2},
                                         Case{TextEncoding::ucs4_swapped, 7, 0}, Case{TextEncoding::ucs4_swapped, 1, 1},
                                         Case{TextEncoding::ucs4_swapped, 0, 1},
                                         Case{TextEncoding::bytes, 7, 1}, Case{TextEncoding::bytes, 7, -3},
                                         Case{TextEncoding::bytes, 0, 1}),
                         [](const testing::TestParamInfo<Case>& info) {
                             const Case& c = info.param;
                             const char* encoding = c.encoding == TextEncoding::ucs4           ? "ucs4"
                                                    : c.encoding == TextEncoding::ucs4_swapped ? "ucs4_swapped"
                                                                                                : "bytes";
                             // GoogleTest names allow no minus sign, so a negative step is spelled
                             // out: bytes at width 7 and step -3 becomes bytes_width7_stepminus3.
                             return std::string(encoding) + "_width" +
                                    std::to_string(c.width) + "_step" + (c.step < 0 ? "minus" : "") +
                                    std::to_string(c.step < 0 ? -c.step : c.step);
                         });

TEST(TextArray, AnEmptyColumnHasNoLabels) {
    // With a count of zero the null data pointer must not be read.
    const TextArray empty{nullptr, 0, 4, 4, TextEncoding::ucs4};
    EXPECT_TRUE(label_text(empty, "a").empty());
    EXPECT_EQ(first_item_without_utf8(empty), std::nullopt);
}

TEST(TextArray, ItemsWithoutUtf8AreFoundFirstToLast) {
    // Surrogates (0xD800 to 0xDFFF) and values above 0x10FFFF have no UTF-8 form. The expected
    // number is the index of the first such item; in the second case items 1 and 2 both qualify
    // and 1 is wanted.
    const std::vector<std::pair<std::vector<std::u32string>, std::optional<std::size_t>>> cases = {
        {{U"a"s, U"b"s, U"\U0010FFFF"s}, std::nullopt},
        {{U"a"s, U"b\xD800"s, U"\xDFFF"s}, 1},
        {{U"\xDC00"s, U"b"s}, 0},
        {{U"a"s, U"bc"s, U"d\x110000"s}, 2},
        {{U"a"s, U"bc"s, U"\xFFFFFFFF"s}, 2},
    };
    for (const TextEncoding encoding : {TextEncoding::ucs4, TextEncoding::ucs4_swapped}) {
        for (const auto& [items, expected] : cases) {
            // Stepping backwards shows that the search follows item order, not memory order: the
            // lowest index must come back even when that item lies last in storage.
            for (const std::ptrdiff_t step : {1, -1}) {
                const TextLayout layout(items, 2, encoding, step);
                EXPECT_EQ(first_item_without_utf8(layout.array), expected);
            }
        }
        // An item's units (in native order) stop at its trailing NULs; embedded ones stay.
        const TextLayout padded({U"a\0b\0"s, U"\0\0\0\0"s, U"\x110000"s, U"\U0001F600\xE9"s}, 4, encoding, -1);
        EXPECT_EQ(item_units(padded.array, 0), U"a\0b"s);
        EXPECT_EQ(item_units(padded.array, 1), U""s);
        EXPECT_EQ(item_units(padded.array, 3), U"\U0001F600\xE9"s);
        EXPECT_TRUE(within_code_point_range(item_units(padded.array, 0)));
        // 0x110000 is the first value past the last code point, 0x10FFFF.
        EXPECT_FALSE(within_code_point_range(item_units(padded.array, 2)));
    }
    // Bytes always have a reading (or a refusal) of their own.
    const TextLayout bytes({U"\xff\xfe"s}, 2, TextEncoding::bytes, 1);
    EXPECT_EQ(first_item_without_utf8(bytes.array), std::nullopt);
}

// Large columns are labelled a part per thread: the parts' labels line up with the rows, for a
// reversed view too.
TEST(TextArray, ALargeColumnIsLabelledAsItsItemsAre) {
    // The count is odd, so an even number of parts cannot all be of equal length.
    constexpr std::size_t rows = (std::size_t{1} << 18) + 3;
    std::vector<char> bytes(rows * 2, '\0');
    // Each item is a letter and a padding NUL. The letters repeat as a, b, c, a, b every five
    // rows, because a step of five adds 35 + 1 = 36, a multiple of 3. Labels shifted by one to
    // four rows would therefore disagree.
    for (std::size_t i = 0; i < rows; ++i) bytes[i * 2] = "abc"[(i * 7 + i / 5) % 3];
    for (const bool reversed : {false, true}) {
        // The reversed view starts at the last item and steps back two bytes a row.
        const TextArray array{reversed ? bytes.data() + (rows - 1) * 2 : bytes.data(), rows,
                              reversed ? -2 : 2, 2, TextEncoding::bytes};
        const LabelVector labels = label_column(LabelColumn{ElementKind::text, array}, LabelArgument(std::string("b"))).labels;
        ASSERT_EQ(labels.size(), rows);
        for (std::size_t i = 0; i < rows; ++i) {
            // The expected letter is read through the same base and stride, so one check serves
            // both directions.
            const char item = *(array.data + static_cast<std::ptrdiff_t>(i) * array.stride);
            ASSERT_EQ(labels[i], item == 'b' ? 1 : 0) << "row " << i << (reversed ? " reversed" : "");
        }
    }
}

}  // namespace
}  // namespace quorvane
