// A view over the memory of a plain one-dimensional text array (fixed-width items of UCS-4 code
// points in either byte order, or of bytes, as NumPy stores `str` and `bytes` arrays), and its
// labelling against a text.
// Pure C++; made by the array readers, labelled through LabelColumn.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/columns/label_vector.hpp"

namespace quorvane {

enum class TextEncoding {
    ucs4,          // 4-byte code points in native byte order
    ucs4_swapped,  // 4-byte code points in the other byte order (`>U` on a little-endian machine)
    bytes,         // one byte per unit
};

inline constexpr bool holds_code_points(TextEncoding encoding) noexcept { return encoding != TextEncoding::bytes; }

// Items `data + i * stride` for i < size, each `item_size` bytes. An item's text is its units with
// trailing NUL units removed (embedded NULs stay), as the interpreter's item access gives it.
struct TextArray {
    const char* data;
    std::size_t size;
    std::ptrdiff_t stride;  // bytes; may be negative or zero (broadcast)
    std::size_t item_size;  // bytes; a multiple of 4 for either ucs4 order
    TextEncoding encoding;
};

// The first UCS-4 item holding a unit that is no Unicode scalar value (a surrogate, or beyond
// U+10FFFF): such an item has no UTF-8 text, so the interpreter's own reading must report it.
// Never anything for bytes.
std::optional<std::size_t> first_item_without_utf8(const TextArray& array);

// Whether every unit is at most U+10FFFF, the largest code point a text can hold.
bool within_code_point_range(std::u32string_view units) noexcept;

// The item's units up to its trailing NULs (ucs4 code units in native order, or bytes widened).
std::u32string item_units(const TextArray& array, std::size_t index);

// 1 where the item's text equals `argument` unit for unit, else 0. `argument` is UTF-8 (for ucs4
// items of either order) or raw bytes. An argument ending in a NUL unit equals no item, since items never do.
LabelVector label_text(const TextArray& array, std::string_view argument);

}  // namespace quorvane
