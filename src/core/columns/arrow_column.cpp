/*
 * Reads Arrow chunks in place, plain or dictionary-encoded: it profiles a column's distinct
 * values, labels rows 0 or 1 against an argument, and extracts numbers, texts and NaN tests.
 * visit_numbers resolves a chunk's runtime type and hands a typed reader to a kernel, so the
 * kernels' loops hold no type switch. For dictionaries, labelling, profiling and value extraction
 * work through the entries once, then map each row by its code. Labelling and profiling index by
 * code unchecked, so every row's code must name an entry; the extraction and NaN readers test each
 * code themselves.
 */
#include "core/columns/arrow_column.hpp"

#include <cmath>
#include <cstring>
#include <numeric>
#include <type_traits>

#include "core/columns/labelling.hpp"
#include "core/parallel/parallel.hpp"

namespace quorvane {

namespace {

using Argument = std::variant<std::string, double, std::int64_t>;

// Elements [begin, end) of a chunk's number buffer as Value (memcpy keeps unaligned buffers
// well-defined and compiles to plain loads).
template <class Element, class Value>
class ChunkNumbers {
public:
    using value_type = Value;

    // Offset and begin both count elements, not bytes: offset 3 and begin 2 of an int32 chunk
    // start at byte 20.
    ChunkNumbers(const ArrowChunk& chunk, std::size_t begin, std::size_t end) noexcept
        : data_(static_cast<const char*>(chunk.values) + (chunk.offset + begin) * sizeof(Element)), size_(end - begin) {}
    std::size_t size() const noexcept { return size_; }
    Value operator[](std::size_t index) const noexcept {
        Element element;
        std::memcpy(&element, data_ + index * sizeof(Element), sizeof element);
        return static_cast<Value>(element);
    }

private:
    const char* data_;
    std::size_t size_;
};

// Bits [begin, end) of a boolean chunk as the integers 0 and 1 they hold.
template <class Value>
class ChunkBits {
public:
    using value_type = Value;

    // The first row may lie in the middle of a byte, so its bit position is kept instead of an
    // advanced pointer.
    ChunkBits(const ArrowChunk& chunk, std::size_t begin, std::size_t end) noexcept
        : bits_(static_cast<const std::uint8_t*>(chunk.values)), first_(chunk.offset + begin), size_(end - begin) {}
    std::size_t size() const noexcept { return size_; }
    Value operator[](std::size_t index) const noexcept {
        // Bits count from the low end of each byte: bit 10 is in byte 1 (10 >> 3), shifted down by
        // 2 (10 & 7).
        const std::size_t bit = first_ + index;
        return static_cast<Value>((bits_[bit >> 3] >> (bit & 7)) & 1);
    }

private:
    const std::uint8_t* bits_;
    std::size_t first_;
    std::size_t size_;
};

// kernel(values) over rows [begin, end) of a numeric chunk that is no dictionary, read as Value.
template <class Value, class Kernel>
decltype(auto) visit_numbers(const ArrowChunk& chunk, std::size_t begin, std::size_t end, const Kernel& kernel) {
    // The kernel is instantiated for each reader type, and all instantiations must return the same
    // type.
    switch (chunk.type) {
        case ArrowValues::float64: return kernel(ChunkNumbers<double, Value>(chunk, begin, end));
        case ArrowValues::float32: return kernel(ChunkNumbers<float, Value>(chunk, begin, end));
        case ArrowValues::int32: return kernel(ChunkNumbers<std::int32_t, Value>(chunk, begin, end));
        case ArrowValues::int16: return kernel(ChunkNumbers<std::int16_t, Value>(chunk, begin, end));
        case ArrowValues::int8: return kernel(ChunkNumbers<std::int8_t, Value>(chunk, begin, end));
        case ArrowValues::uint8: return kernel(ChunkNumbers<std::uint8_t, Value>(chunk, begin, end));
        case ArrowValues::uint16: return kernel(ChunkNumbers<std::uint16_t, Value>(chunk, begin, end));
        case ArrowValues::uint32: return kernel(ChunkNumbers<std::uint32_t, Value>(chunk, begin, end));
        case ArrowValues::boolean: return kernel(ChunkBits<Value>(chunk, begin, end));
        default: break;
    }
    // Whatever has no case above is read as 8-byte signed integers, so callers must keep text
    // chunks out.
    return kernel(ChunkNumbers<std::int64_t, Value>(chunk, begin, end));
}

// kernel(codes) over rows [begin, end) of a dictionary chunk's codes, read as int64.
template <class Kernel>
decltype(auto) visit_codes(const ArrowChunk& chunk, std::size_t begin, std::size_t end, const Kernel& kernel) {
    // int64 holds every uint32 code and keeps a negative code negative, which the range test in
    // codes_within_dictionary relies on.
    return visit_numbers<std::int64_t>(chunk, begin, end, kernel);
}

bool is_text(ArrowValues type) noexcept {
    return type == ArrowValues::utf8 || type == ArrowValues::large_utf8 || type == ArrowValues::utf8_view;
}

// The overload pair lets profile_chunk choose the key function by its Value type.
std::int32_t count_key_of(double value) noexcept { return floating_count_key(value); }
std::int32_t count_key_of(std::int64_t value) noexcept { return integer_count_key(value); }

// Row `index` of a string chunk of layout Layout, inlined into the labelling loops. A str array's
// item never ends in NUL (NumPy drops trailing NULs when it stores a text), so neither does this.
template <ArrowValues Layout>
[[gnu::always_inline]] inline std::string_view text_in(const ArrowChunk& chunk, std::size_t index) noexcept {
    // The chunk's offset is added here, so callers pass row numbers relative to the chunk.
    const std::size_t row = chunk.offset + index;
    std::string_view text;
    if constexpr (Layout == ArrowValues::utf8_view) {
        const char* view = static_cast<const char*>(chunk.values) + row * 16;
        std::int32_t length = 0;
        std::memcpy(&length, view, sizeof length);
        // A view takes 16 bytes. Up to 12 characters sit inside it right after the length, so a
        // text of length 5 is bytes 4 to 8.
        if (length <= 12) {
            text = std::string_view(view + 4, static_cast<std::size_t>(length));
        } else {
            // A longer text keeps only a prefix at byte 4, skipped here; bytes 8 and 12 give the
            // buffer's number and the start within it.
            std::int32_t buffer = 0;
            std::int32_t start = 0;
            std::memcpy(&buffer, view + 8, sizeof buffer);
            std::memcpy(&start, view + 12, sizeof start);
            text = std::string_view(chunk.view_buffers[static_cast<std::size_t>(buffer)] + start,
                                    static_cast<std::size_t>(length));
        }
    } else {
        using Offset = std::conditional_t<Layout == ArrowValues::large_utf8, std::int64_t, std::int32_t>;
        // A row lies between its own offset and the next one: bounds 4 and 9 give five characters
        // from byte 4.
        Offset bounds[2];
        std::memcpy(bounds, static_cast<const char*>(chunk.values) + row * sizeof(Offset), sizeof bounds);
        text = std::string_view(chunk.characters + bounds[0], static_cast<std::size_t>(bounds[1] - bounds[0]));
    }
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    // The view borrows the chunk's buffers and must not outlive them.
    return text;
}

// Labels of rows [begin, end) of a chunk that is no dictionary, written to `out`.
void label_plain(const ArrowChunk& chunk, std::size_t begin, std::size_t end, std::int16_t* out,
                 ElementKind kind, const Argument& argument, LabelMode mode) {
    // The argument must hold the alternative its kind calls for: a string for text, a double for
    // floating, an int64 otherwise. std::get throws on a mismatch. Text is compared for equality
    // whatever the mode.
    if (kind == ElementKind::text) {
        const std::string_view text = std::get<std::string>(argument);
        // The layout travels as a type, so the switch below runs once per call and not once per
        // row.
        const auto compare = [&](auto layout) {
            for (std::size_t i = begin; i < end; ++i) {
                out[i - begin] = text_in<decltype(layout)::value>(chunk, i) == text ? 1 : 0;
            }
        };
        switch (chunk.type) {
            case ArrowValues::utf8_view: compare(std::integral_constant<ArrowValues, ArrowValues::utf8_view>{}); break;
            case ArrowValues::large_utf8: compare(std::integral_constant<ArrowValues, ArrowValues::large_utf8>{}); break;
            default: compare(std::integral_constant<ArrowValues, ArrowValues::utf8>{}); break;
        }
        return;
    }
    const auto label = [&](const auto& values) {
        using Value = typename std::decay_t<decltype(values)>::value_type;
        const Value wanted = std::get<Value>(argument);
        const std::size_t size = values.size();
        if (mode == LabelMode::label) {
            for (std::size_t i = 0; i < size; ++i) out[i] = values[i] == wanted ? 1 : 0;
        } else {
            // With 0.5 wanted, rows 0.2, 0.5 and 0.9 become 0, 1, 1. A NaN row fails this test and
            // the equality above alike, so its label is 0.
            for (std::size_t i = 0; i < size; ++i) out[i] = values[i] >= wanted ? 1 : 0;
        }
    };
    if (kind == ElementKind::floating) {
        visit_numbers<double>(chunk, begin, end, label);
    } else {
        // Integers are compared as int64 because a double cannot tell all values beyond 2^53
        // apart.
        visit_numbers<std::int64_t>(chunk, begin, end, label);
    }
}

// Labels of rows [begin, end) of any chunk: a dictionary's entries are labelled once and its rows
// take their code's label.
void label_rows(const ArrowChunk& chunk, const LabelVector* entry_labels, std::size_t begin, std::size_t end,
                std::int16_t* out, ElementKind kind, const Argument& argument, LabelMode mode) {
    if (!chunk.dictionary) {
        label_plain(chunk, begin, end, out, kind, argument, mode);
        return;
    }
    const std::int16_t* table = entry_labels->data();
    visit_codes(chunk, begin, end, [&](const auto& codes) {
        // Entry labels {1, 0} and codes 1, 0, 0 give rows 0, 1, 1. The code is not range-checked
        // here.
        for (std::size_t i = 0; i < codes.size(); ++i) out[i] = table[static_cast<std::size_t>(codes[i])];
    });
}

// A dictionary chunk's rows as the count keys of the entries they index.
class KeyedCodes {
public:
    using value_type = std::int32_t;

    // Keeps a reference to the chunk and a pointer into the keys, so both must outlive the scan.
    KeyedCodes(const ArrowChunk& chunk, const std::vector<std::int32_t>& keys) : chunk_(chunk), keys_(keys.data()) {}
    std::size_t size() const noexcept { return chunk_.length; }
    std::int32_t operator[](std::size_t index) const noexcept {
        // A window of one row makes codes[0] the wanted code; the code type is resolved anew on
        // each read.
        return visit_codes(chunk_, index, index + 1,
                           [&](const auto& codes) { return keys_[static_cast<std::size_t>(codes[0])]; });
    }

private:
    const ArrowChunk& chunk_;
    const std::int32_t* keys_;
};

// Profiles one chunk by count keys. Plain rows are keyed as they are scanned. A dictionary's
// entries are keyed once, but the scan runs over the rows, so an entry that no row uses is not
// counted, and two entries with equal keys count as one.
template <class Value>
ColumnProfile profile_chunk(const ArrowChunk& chunk) {
    if (!chunk.dictionary) {
        return visit_numbers<Value>(chunk, 0, chunk.length, [](const auto& values) {
            return scan_count_keys(values, [](Value value) { return count_key_of(value); }, [](std::size_t, Value) {});
        });
    }
    std::vector<std::int32_t> keys(chunk.dictionary->length);
    visit_numbers<Value>(*chunk.dictionary, 0, keys.size(), [&](const auto& values) {
        for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = count_key_of(values[i]);
    });
    return scan_count_keys(KeyedCodes(chunk, keys), [](std::int32_t key) { return key; },
                           [](std::size_t, std::int32_t) {});
}

}  // namespace

// Adds up the chunk lengths on each call.
std::size_t ArrowColumn::size() const noexcept {
    return std::accumulate(chunks.begin(), chunks.end(), std::size_t{0},
                           [](std::size_t rows, const ArrowChunk& chunk) { return rows + chunk.length; });
}

// A dictionary column takes its kind from the entries, since the chunk's own type describes only
// the codes. Types that are neither float nor text, booleans included, count as integer.
ElementKind arrow_kind(const ArrowChunk& chunk) noexcept {
    const ArrowValues type = chunk.dictionary ? chunk.dictionary->type : chunk.type;
    if (type == ArrowValues::float64 || type == ArrowValues::float32) return ElementKind::floating;
    return is_text(type) ? ElementKind::text : ElementKind::integer;
}

// Whether each present row's code names an entry: with 3 entries, 0 to 2 pass, while 3 and -1
// fail. Missing rows pass whatever their code is, and a null validity pointer means that no row is
// missing.
bool codes_within_dictionary(const ArrowChunk& chunk, const std::uint8_t* validity) noexcept {
    if (!chunk.dictionary) return true;
    const auto entries = static_cast<std::int64_t>(chunk.dictionary->length);
    return visit_codes(chunk, 0, chunk.length, [&](const auto& codes) {
        bool within = true;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            // The validity bitmap is numbered without the chunk's offset, which the code reader
            // has already applied to its own rows.
            const std::size_t bit = chunk.offset + i;
            const bool present = validity == nullptr || ((validity[bit >> 3] >> (bit & 7)) & 1) != 0;
            within &= !present || (codes[i] >= 0 && codes[i] < entries);
        }
        return within;
    });
}

// The chunk must hold text and be no dictionary: any type without a case is read with 32-bit
// offsets. arrow_row_text resolves codes first.
std::string_view arrow_text(const ArrowChunk& chunk, std::size_t index) noexcept {
    switch (chunk.type) {
        case ArrowValues::utf8_view: return text_in<ArrowValues::utf8_view>(chunk, index);
        case ArrowValues::large_utf8: return text_in<ArrowValues::large_utf8>(chunk, index);
        default: return text_in<ArrowValues::utf8>(chunk, index);
    }
}

// Text columns are not scanned; their profile has only its kind set.
ColumnProfile profile_arrow(const ArrowColumn& column, ElementKind kind) {
    ColumnProfile profile;
    if (kind != ElementKind::text) {
        for (const ArrowChunk& chunk : column.chunks) {
            if (chunk.length == 0) continue;
            profile = *merge(profile, kind == ElementKind::floating ? profile_chunk<double>(chunk)
                                                                    : profile_chunk<std::int64_t>(chunk));
            // Once three distinct keys are seen the later chunks are not read, so a count of 3 or
            // more is a lower bound, not a total.
            if (profile.distinct >= 3) break;
        }
    }
    // Set after the loop because each merge replaces the whole profile; this also covers text and
    // empty columns.
    profile.kind = kind;
    return profile;
}

LabelVector label_arrow(const ArrowColumn& column, ElementKind kind, const Argument& argument, LabelMode mode) {
    LabelVector labels(column.size());
    std::size_t first = 0;
    for (const ArrowChunk& chunk : column.chunks) {
        LabelVector entry_labels;
        if (chunk.dictionary) {
            // The entry labels are complete before the parts start, which then only read them.
            entry_labels.resize(chunk.dictionary->length);
            label_plain(*chunk.dictionary, 0, entry_labels.size(), entry_labels.data(), kind, argument, mode);
        }
        // Chunks follow one another in the result: after a chunk of 4 rows, the next one starts
        // writing at label 4.
        std::int16_t* const out = labels.data() + first;
        for_each_part(chunk.length, [&](std::size_t, std::size_t begin, std::size_t end) {
            // Each part writes only its own [begin, end) slice of the labels, so the parts need no
            // lock.
            label_rows(chunk, &entry_labels, begin, end, out + begin, kind, argument, mode);
        });
        first += chunk.length;
    }
    return labels;
}

Labelled label_arrow(const ArrowColumn& column, ElementKind kind, const Argument& argument) {
    // One mode is settled from the column's profile before any row is labelled, so all chunks are
    // labelled by the same rule.
    const LabelMode mode = profile_arrow(column, kind).mode();
    return {label_arrow(column, kind, argument, mode), mode};
}

namespace {

template <class Value>
std::vector<Value> arrow_values(const ArrowColumn& column) {
    std::vector<Value> values;
    values.reserve(column.size());
    for (const ArrowChunk& chunk : column.chunks) {
        if (!chunk.dictionary) {
            visit_numbers<Value>(chunk, 0, chunk.length, [&](const auto& source) {
                for (std::size_t i = 0; i < source.size(); ++i) values.push_back(source[i]);
            });
            continue;
        }
        // Entries are converted once per chunk, and the rows then copy them by code.
        std::vector<Value> entries;
        entries.reserve(chunk.dictionary->length);
        visit_numbers<Value>(*chunk.dictionary, 0, chunk.dictionary->length, [&](const auto& source) {
            for (std::size_t i = 0; i < source.size(); ++i) entries.push_back(source[i]);
        });
        visit_codes(chunk, 0, chunk.length, [&](const auto& codes) {
            // A missing row's code may index nothing: it reads as 0.
            for (std::size_t i = 0; i < codes.size(); ++i) {
                // The cast turns a negative code into a huge unsigned number, so the single
                // comparison below catches codes off either end.
                const auto code = static_cast<std::size_t>(codes[i]);
                values.push_back(code < entries.size() ? entries[code] : Value{});
            }
        });
    }
    return values;
}

}  // namespace

std::string_view arrow_row_text(const ArrowChunk& chunk, std::size_t index) noexcept {
    if (!chunk.dictionary) return arrow_text(chunk, index);
    // A negative code becomes a huge index here and fails the length test; a row whose code names
    // no entry reads as empty text, just like a stored empty text.
    const auto code = static_cast<std::size_t>(visit_codes(chunk, index, index + 1, [](const auto& codes) { return codes[0]; }));
    return code < chunk.dictionary->length ? arrow_text(*chunk.dictionary, code) : std::string_view();
}

namespace {

bool is_float(ArrowValues type) noexcept { return type == ArrowValues::float64 || type == ArrowValues::float32; }

// Whether element `index` of a float chunk that is no dictionary is NaN.
bool value_is_nan(const ArrowChunk& values, std::size_t index) noexcept {
    return visit_numbers<double>(values, index, index + 1, [](const auto& value) { return std::isnan(value[0]); });
}

}  // namespace

bool arrow_row_is_nan(const ArrowChunk& chunk, std::size_t index) noexcept {
    // The type is tested before the value is read, because visit_numbers must not be given a text
    // chunk.
    if (!chunk.dictionary) return is_float(chunk.type) && value_is_nan(chunk, index);
    if (!is_float(chunk.dictionary->type)) return false;
    const auto code = static_cast<std::uint64_t>(visit_codes(chunk, index, index + 1, [](const auto& codes) { return codes[0]; }));
    return code < chunk.dictionary->length && value_is_nan(*chunk.dictionary, static_cast<std::size_t>(code));
}

bool arrow_chunk_holds_nan(const ArrowChunk& chunk) noexcept {
    if (chunk.dictionary) {
        // A NaN row names a NaN entry: a dictionary without one has no NaN row.
        if (!arrow_chunk_holds_nan(*chunk.dictionary)) return false;
        // A NaN entry may be used by no row, so the rows decide: entries {1, NaN} with codes 0, 0
        // hold no NaN.
        for (std::size_t row = 0; row < chunk.length; ++row) {
            if (arrow_row_is_nan(chunk, row)) return true;
        }
        return false;
    }
    if (!is_float(chunk.type)) return false;
    return visit_numbers<double>(chunk, 0, chunk.length, [](const auto& values) {
        bool found = false;
        for (std::size_t i = 0; i < values.size(); ++i) found |= std::isnan(values[i]);
        return found;
    });
}

// Integers beyond 2^53 may be rounded on the way to double.
std::vector<double> arrow_doubles(const ArrowColumn& column) { return arrow_values<double>(column); }

// Floating values would lose their fraction here: 2.7 becomes 2.
std::vector<std::int64_t> arrow_integers(const ArrowColumn& column) { return arrow_values<std::int64_t>(column); }

}  // namespace quorvane
