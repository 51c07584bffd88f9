#include "core/columns/text_array.hpp"

#include <cstdint>
#include <cstring>
#include <string>

namespace quorvane {

namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

bool is_scalar_value(std::uint32_t unit) noexcept { return unit <= kMaxCodePoint && (unit < 0xD800 || unit > 0xDFFF); }

// Unit `k` of a run of 4-byte units, in native order.
template <bool Swapped>
std::uint32_t unit_at(const char* data, std::size_t k) noexcept {
    std::uint32_t unit;
    std::memcpy(&unit, data + k * sizeof unit, sizeof unit);
    if constexpr (Swapped) unit = __builtin_bswap32(unit);
    return unit;
}

template <bool Swapped>
bool has_invalid_unit(const char* data, std::size_t units) noexcept {
    std::uint32_t invalid = 0;
    for (std::size_t k = 0; k < units; ++k) {
        const std::uint32_t unit = unit_at<Swapped>(data, k);
        invalid |= static_cast<std::uint32_t>(unit - 0xD800u < 0x800u) | static_cast<std::uint32_t>(unit > kMaxCodePoint);
    }
    return invalid != 0;
}

bool has_invalid_unit(const char* data, std::size_t units, TextEncoding encoding) noexcept {
    return encoding == TextEncoding::ucs4_swapped ? has_invalid_unit<true>(data, units)
                                                  : has_invalid_unit<false>(data, units);
}

// Whether `item` holds the same `size` bytes as `wanted`, compared a word at a time: items are
// short, and a call to memcmp per item costs more than the comparison.
bool same_item(const char* item, const char* wanted, std::size_t size) noexcept {
    std::uint64_t difference = 0;
    std::size_t k = 0;
    for (; k + 8 <= size; k += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, item + k, 8);
        std::memcpy(&b, wanted + k, 8);
        difference |= a ^ b;
    }
    for (; k < size; ++k) difference |= static_cast<unsigned char>(item[k] ^ wanted[k]);
    return difference == 0;
}

const char* item_at(const TextArray& array, std::size_t index) noexcept {
    return array.data + static_cast<std::ptrdiff_t>(index) * array.stride;
}

// The code points of well-formed UTF-8; nothing for anything else (the boundary only passes
// text that the interpreter encoded, so that does not happen).
std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string code_points;
    code_points.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return std::nullopt;
        std::uint32_t code_point = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code_point = (code_point << 6) | (next & 0x3Fu);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code_point < kSmallest[length] || !is_scalar_value(code_point)) return std::nullopt;
        code_points.push_back(code_point);
        i += length;
    }
    return code_points;
}

// The argument as an item of the array would hold it: its units followed by NULs up to the item
// size. Nothing when no item can equal it (too long, ends in NUL, not UTF-8).
std::optional<std::string> padded_item(const TextArray& array, std::string_view argument) {
    std::string units;
    if (array.encoding == TextEncoding::bytes) {
        units.assign(argument);
    } else {
        std::optional<std::u32string> code_points = decode_utf8(argument);
        if (!code_points) return std::nullopt;
        // Swapped items are compared with the argument swapped once, not each item's units swapped.
        if (array.encoding == TextEncoding::ucs4_swapped) {
            for (char32_t& unit : *code_points) {
                unit = static_cast<char32_t>(__builtin_bswap32(static_cast<std::uint32_t>(unit)));
            }
        }
        units.resize(code_points->size() * sizeof(char32_t));
        std::memcpy(units.data(), code_points->data(), units.size());
    }
    if (units.size() > array.item_size) return std::nullopt;
    // Items are read with trailing NULs removed, so an argument ending in one equals none of them.
    if (!argument.empty() && argument.back() == '\0') return std::nullopt;
    units.resize(array.item_size, '\0');
    return units;
}

}  // namespace

std::optional<std::size_t> first_item_without_utf8(const TextArray& array) {
    if (!holds_code_points(array.encoding)) return std::nullopt;
    const std::size_t units = array.item_size / sizeof(std::uint32_t);
    // Items side by side are one run of units: a branch-free pass over it finds whether any is
    // invalid, and only then is the first such item looked for.
    if (array.stride == static_cast<std::ptrdiff_t>(array.item_size) &&
        !has_invalid_unit(array.data, array.size * units, array.encoding)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < array.size; ++i) {
        if (has_invalid_unit(item_at(array, i), units, array.encoding)) return i;
    }
    return std::nullopt;
}

bool within_code_point_range(std::u32string_view units) noexcept {
    for (const char32_t unit : units) {
        if (static_cast<std::uint32_t>(unit) > kMaxCodePoint) return false;
    }
    return true;
}

std::u32string item_units(const TextArray& array, std::size_t index) {
    const char* item = item_at(array, index);
    std::u32string units;
    if (array.encoding == TextEncoding::bytes) {
        for (std::size_t k = 0; k < array.item_size; ++k) units.push_back(static_cast<unsigned char>(item[k]));
    } else {
        units.resize(array.item_size / sizeof(char32_t));
        for (std::size_t k = 0; k < units.size(); ++k) {
            units[k] = array.encoding == TextEncoding::ucs4_swapped ? unit_at<true>(item, k) : unit_at<false>(item, k);
        }
    }
    while (!units.empty() && units.back() == U'\0') units.pop_back();
    return units;
}

LabelVector label_text(const TextArray& array, std::string_view argument) {
    LabelVector labels(array.size);
    const std::optional<std::string> wanted = padded_item(array, argument);
    if (!wanted) return labels;
    if (array.item_size == 0) {  // every item is the empty text, which the argument is
        labels.assign(array.size, 1);
        return labels;
    }
    // An item equals the argument exactly when its whole memory equals the padded argument.
    for (std::size_t i = 0; i < array.size; ++i) {
        labels[i] = same_item(item_at(array, i), wanted->data(), array.item_size) ? 1 : 0;
    }
    return labels;
}

}  // namespace quorvane
