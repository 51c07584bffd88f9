// Views over an Arrow column's memory in place, chunk by chunk, as the C data interface lays it
// out (numbers, bit-packed booleans, UTF-8 strings of the three layouts, dictionary codes), and
// their labelling, profiling and reading as numbers. Plain C++: the package's column reader fills
// them; LabelColumn dispatches to them; the performance analyses read them as floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/columns/element_kind.hpp"
#include "core/columns/label_mode.hpp"
#include "core/columns/label_vector.hpp"
#include "core/error_value.hpp"

namespace quorvane {

enum class ArrowValues : std::uint8_t {
    float64, float32,
    int64, int32, int16, int8, uint8, uint16, uint32,
    boolean,     // one bit per value
    utf8,        // int32 offsets into one character buffer
    large_utf8,  // int64 offsets
    utf8_view,   // 16-byte views: inline up to 12 bytes, else a prefix, a buffer index and an offset
};

// One array of a column: elements [offset, offset + length) of its buffers. A dictionary-encoded
// array holds its codes (an integer type) here and the values they index in `dictionary`.
struct ArrowChunk {
    ArrowValues type = ArrowValues::int64;
    std::size_t offset = 0;
    std::size_t length = 0;
    const void* values = nullptr;  // elements, bits, offsets or views
    const char* characters = nullptr;  // utf8 and large_utf8
    std::vector<const char*> view_buffers;  // utf8_view's variadic character buffers
    std::shared_ptr<const ArrowChunk> dictionary;
};

// A column of chunks in row order. `owner` keeps the exporter's buffers alive while views exist.
struct ArrowColumn {
    std::vector<ArrowChunk> chunks;
    std::shared_ptr<const void> owner;

    std::size_t size() const noexcept;
};

// The kind a chunk's values read as: floats are floating, integers and booleans integer (the
// integers they hold), strings text; a dictionary's values decide for its codes.
ElementKind arrow_kind(const ArrowChunk& chunk) noexcept;

// Whether every code of a dictionary-encoded chunk indexes its dictionary (true for other chunks).
// Rows whose bit in `validity` (indexed as the codes are, from the chunk's offset) is 0 are
// missing and may hold any code; without a bitmap every row counts.
bool codes_within_dictionary(const ArrowChunk& chunk, const std::uint8_t* validity = nullptr) noexcept;

// The text of row `index` of a string chunk (not a dictionary), as a NumPy str item would hold it:
// trailing NUL characters dropped.
std::string_view arrow_text(const ArrowChunk& chunk, std::size_t index) noexcept;

// Labelling as a plain array of the column's kind would be labelled: the argument is a text for
// the text kind, a double for floating, an int64 for integer (column.hpp's LabelArgument).
Labelled label_arrow(const ArrowColumn& column, ElementKind kind, const std::variant<std::string, double, std::int64_t>& argument);
LabelVector label_arrow(const ArrowColumn& column, ElementKind kind,
                        const std::variant<std::string, double, std::int64_t>& argument, LabelMode mode);
ColumnProfile profile_arrow(const ArrowColumn& column, ElementKind kind);

// The text of row `index` of a text chunk, through its code when it is dictionary-encoded.
std::string_view arrow_row_text(const ArrowChunk& chunk, std::size_t index) noexcept;

// Whether row `index` of a chunk holds a float NaN: its own value, or the dictionary entry its
// code names (a code outside the dictionary names none). Rows of other types never do.
bool arrow_row_is_nan(const ArrowChunk& chunk, std::size_t index) noexcept;

// Whether any row of a chunk holds a float NaN, read in one pass over its values.
bool arrow_chunk_holds_nan(const ArrowChunk& chunk) noexcept;

// Every value of a numeric column as a double (as the number protocol would give it), or as an
// int64 (the integer kind's values).
std::vector<double> arrow_doubles(const ArrowColumn& column);
std::vector<std::int64_t> arrow_integers(const ArrowColumn& column);

}  // namespace quorvane
