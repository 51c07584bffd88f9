// Reads the wanted columns of a CSV file (plain or gzip-compressed) into float64 numbers and
// int32-coded texts. Used by the boundary's read_csv; the rules are in docs/data-files.md.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_value.hpp"

namespace quorvane::reading {

// Memory for BlockVector, mapped straight from the system: pages count only once written, and
// an unmapped block is returned at once (a heap would keep freed blocks, so that copying the
// blocks out would hold a column twice). Throws std::bad_alloc.
void* map_block(std::size_t bytes);
void unmap_block(void* block, std::size_t bytes) noexcept;

// A block of values: `count` of them at `values`.
struct MappedBlock {
    void* values;
    std::size_t count;
};
// Copies the blocks' values one after another to `out`, on the machine's cores for a large column,
// unmapping each block once copied.
void drain_blocks(std::vector<MappedBlock>& blocks, std::size_t value_bytes, std::size_t block_bytes,
                  char* out) noexcept;

// Values in fixed-size blocks: growing never copies what was read (a doubling vector would hold
// up to three times a column while it grows), a consumer frees block after block, and the values
// of the pieces a file was read in join without a copy (a block before the last may be partly full).
template <class T>
class BlockVector {
public:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 16;

    BlockVector() = default;
    BlockVector(BlockVector&& other) noexcept { take(other); }
    BlockVector& operator=(BlockVector&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~BlockVector() { release(); }

    void push_back(T value) {
        if (next_ == end_) add_block();
        *next_++ = value;
    }
    std::size_t size() const noexcept {
        return sealed_ + (next_ ? static_cast<std::size_t>(next_ - static_cast<T*>(blocks_.back().values)) : 0);
    }
    // Moves `other`'s values after this one's.
    void append(BlockVector&& other) {
        seal();
        other.seal();
        blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
        sealed_ += other.sealed_;
        other.forget();
    }
    // Calls visit(values, count) on each block in order.
    template <class Visit>
    void for_each_block(Visit&& visit) {
        seal();
        for (const MappedBlock& block : blocks_) visit(static_cast<T*>(block.values), block.count);
    }
    // Copies every value into `out` (room for size() values), freeing each block once copied.
    void drain_into(T* out) noexcept {
        seal();
        drain_blocks(blocks_, sizeof(T), kBlockSize * sizeof(T), reinterpret_cast<char*>(out));
        forget();
    }

private:
    // Closes the last block, so that every block's count holds; the next push opens a new one.
    void seal() noexcept {
        if (!next_) return;
        MappedBlock& last = blocks_.back();
        last.count = static_cast<std::size_t>(next_ - static_cast<T*>(last.values));
        sealed_ += last.count;
        next_ = end_ = nullptr;
    }
    void add_block() {
        seal();
        blocks_.reserve(blocks_.size() + 1);
        T* const block = static_cast<T*>(map_block(kBlockSize * sizeof(T)));
        blocks_.push_back({block, 0});
        next_ = block;
        end_ = block + kBlockSize;
    }
    void take(BlockVector& other) noexcept {
        blocks_ = std::move(other.blocks_);
        sealed_ = other.sealed_;
        next_ = other.next_;
        end_ = other.end_;
        other.forget();
    }
    void forget() noexcept {
        blocks_.clear();
        sealed_ = 0;
        next_ = end_ = nullptr;
    }
    void release() noexcept {
        for (const MappedBlock& block : blocks_) {
            if (block.values) unmap_block(block.values, kBlockSize * sizeof(T));
        }
        forget();
    }

    std::vector<MappedBlock> blocks_;
    std::size_t sealed_ = 0;  // the values of the closed blocks: all but an open last one
    T* next_ = nullptr;       // where the open last block takes its next value; null when closed
    T* end_ = nullptr;
};

struct CsvColumnRequest {
    std::string name;
    bool text = false;
};

inline constexpr std::int32_t kMissingCode = -1;

// The longest line, and the longest cell (a quoted one may span lines), a file may hold: a
// longer one is an error, so that no file (a device, a file without line feeds) grows a buffer
// without bound.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// One requested column. Numbers hold NaN where a cell is missing (empty, NA, N/A, or a number
// that is not finite), codes hold kMissingCode there; missing_rows lists those rows (0-based data
// rows) and missing_lines their physical lines, so that the caller chooses the policy (refuse,
// or drop rows) and names lines either way. first_missing is the first such cell as
// quoted_cell() shows it.
struct CsvColumn {
    std::string name;
    bool text = false;
    BlockVector<double> numbers;
    BlockVector<std::int32_t> codes;
    std::vector<std::string> dictionary;  // distinct texts in first-seen order; code = index
    std::vector<std::int64_t> missing_rows;
    std::vector<std::int64_t> missing_lines;
    std::string first_missing;
};

struct CsvColumns {
    std::int64_t rows = 0;
    std::vector<CsvColumn> columns;  // in the order requested
    // The line each data row ends on, in runs: row run_rows[i] ends on line run_lines[i], and each
    // following row of the run one line further. A new run starts after blank lines or a quoted
    // line break; a file without them is one run.
    std::vector<std::int64_t> run_rows;
    std::vector<std::int64_t> run_lines;
};

// Called with the rows read so far every `every` rows; returning false stops the read, which
// then fails with ErrorClass::pending_exception (the caller holds the reason).
using ReadProgress = std::function<bool(std::int64_t rows)>;

// The size of the pieces a file is cut into, at line feeds outside quoted cells, for the cores to
// parse side by side; kSerialRead reads the whole file as one piece on the caller's thread. The
// result never depends on it (tests read with tiny pieces to cut the file everywhere).
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
inline constexpr std::size_t kSerialRead = ~std::size_t{0};

// Reads `path` (gzip-compressed or not, found from its content) in pieces on the machine's cores.
// Errors name the file, the line and the column; the one reported is the first in the file.
Expected<CsvColumns> read_csv_columns(const std::string& path, const std::vector<CsvColumnRequest>& wanted,
                                      char delimiter, const ReadProgress& progress = {},
                                      std::int64_t progress_every = 0, std::size_t piece_bytes = kPieceBytes);

// Calls on_cell with each cell of the row of unquoted cells that starts at `start`, as libcsv
// splits it: at every delimiter, spaces and tabs (other than the delimiter) around a cell dropped;
// a line feed, a carriage return or `end` ends the row. Returns where it ended; `is_row` is false,
// without a call, for a blank row (spaces and tabs only), which is no row.
template <class OnCell>
const char* split_unquoted_row(const char* start, const char* const end, char delimiter, bool& is_row,
                               OnCell&& on_cell) {
    const auto is_space = [delimiter](char c) { return (c == ' ' || c == '\t') && c != delimiter; };
    while (start != end && is_space(*start)) ++start;
    is_row = start != end && *start != '\n' && *start != '\r';
    if (!is_row) return start;
    for (;;) {
        while (start != end && is_space(*start)) ++start;
        // Cells are short: a plain scan beats a memchr call per cell.
        const char* stop = start;
        while (stop != end && *stop != delimiter && *stop != '\n' && *stop != '\r') ++stop;
        const char* last = stop;
        while (last != start && is_space(last[-1])) --last;
        on_cell(std::string_view(start, static_cast<std::size_t>(last - start)));
        if (stop == end || *stop != delimiter) return stop;
        start = stop + 1;
    }
}

// split_unquoted_row for a line holding no quote and no line break. Returns false, without a
// call, for a blank line.
template <class OnCell>
bool split_unquoted_line(std::string_view line, char delimiter, OnCell&& on_cell) {
    bool is_row = false;
    split_unquoted_row(line.data(), line.data() + line.size(), delimiter, is_row, std::forward<OnCell>(on_cell));
    return is_row;
}

// The cell rules, for the reader and its tests. `cell` is already trimmed.
bool is_missing_cell(std::string_view cell) noexcept;
// A decimal number (fast_float's general format, an optional leading '+') with nothing left over
// (so "1_0" is not one): finite, or not (nan, inf, infinity in any case, 1e999).
enum class NumberCell { finite, not_finite, not_a_number };
NumberCell read_number(std::string_view cell, double& value) noexcept;
// A finite decimal number, as read_number reads it.
bool parse_number(std::string_view cell, double& value) noexcept;
// The cell as Python's repr() shows a str, for messages; bytes that are not UTF-8 as \xNN.
std::string quoted_cell(std::string_view cell);

}  // namespace quorvane::reading
