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

// Values in fixed-size blocks: growing never copies what was read (a doubling vector would hold
// up to three times a column while it grows), and a consumer frees block after block.
template <class T>
class BlockVector {
public:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 16;

    BlockVector() = default;
    BlockVector(BlockVector&& other) noexcept
        : blocks_(std::move(other.blocks_)), last_size_(std::exchange(other.last_size_, 0)) {}
    BlockVector& operator=(BlockVector&& other) noexcept {
        release();
        blocks_ = std::move(other.blocks_);
        last_size_ = std::exchange(other.last_size_, 0);
        return *this;
    }
    ~BlockVector() { release(); }

    void push_back(T value) {
        if (blocks_.empty() || last_size_ == kBlockSize) {
            blocks_.reserve(blocks_.size() + 1);
            blocks_.push_back(static_cast<T*>(map_block(kBlockSize * sizeof(T))));
            last_size_ = 0;
        }
        blocks_.back()[last_size_++] = value;
    }
    std::size_t size() const noexcept {
        return blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlockSize + last_size_;
    }
    // Copies every value into `out` (room for size() values), freeing each block once copied.
    void drain_into(T* out) noexcept {
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const std::size_t count = b + 1 == blocks_.size() ? last_size_ : kBlockSize;
            std::copy(blocks_[b], blocks_[b] + count, out);
            out += count;
            unmap_block(blocks_[b], kBlockSize * sizeof(T));
            blocks_[b] = nullptr;
        }
        blocks_.clear();
        last_size_ = 0;
    }

private:
    void release() noexcept {
        for (T* block : blocks_) {
            if (block) unmap_block(block, kBlockSize * sizeof(T));
        }
        blocks_.clear();
    }

    std::vector<T*> blocks_;
    std::size_t last_size_ = 0;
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

// Reads `path` (gzip-compressed or not, found from its content) in blocks. Errors name the file,
// the line and the column.
Expected<CsvColumns> read_csv_columns(const std::string& path, const std::vector<CsvColumnRequest>& wanted,
                                      char delimiter, const ReadProgress& progress = {},
                                      std::int64_t progress_every = 0);

// Calls on_cell with each cell of a line holding no quote and no line break, as libcsv splits
// such a line: at every delimiter, spaces and tabs (other than the delimiter) around a cell
// dropped. Returns false, without a call, for a blank line (spaces and tabs only), which is no row.
template <class OnCell>
bool split_unquoted_line(std::string_view line, char delimiter, OnCell&& on_cell) {
    const auto is_space = [delimiter](char c) { return (c == ' ' || c == '\t') && c != delimiter; };
    const char* const end = line.data() + line.size();
    const char* start = line.data();
    while (start != end && is_space(*start)) ++start;
    if (start == end) return false;
    for (;;) {
        while (start != end && is_space(*start)) ++start;
        // Cells are short: a plain scan beats a memchr call per cell.
        const char* stop = start;
        while (stop != end && *stop != delimiter) ++stop;
        const char* last = stop;
        while (last != start && is_space(last[-1])) --last;
        on_cell(std::string_view(start, static_cast<std::size_t>(last - start)));
        if (stop == end) return true;
        start = stop + 1;
    }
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
