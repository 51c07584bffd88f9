#include "core/reading/csv_columns.hpp"

#include <csv.h>
#include <sys/mman.h>
#include <zlib.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fast_float/fast_float.h>

#include "core/parallel/parallel.hpp"

namespace quorvane::reading {

namespace {

// Used twice: as zlib's own buffer size and as the starting size of the line buffer in
// Reader::read.
constexpr unsigned kReadBlock = 1u << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Limits the header names listed in the "no column" message, so a very wide file still gives a
// readable error.
constexpr std::size_t kNamesShown = 20;

// Length of the UTF-8 sequence at `text` (1..4), or 0 where it is not well-formed (overlong
// forms, surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence(std::string_view text) noexcept {
    // Plain char may be signed, and a byte such as 0xC2 would then compare as negative in the
    // range tests below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Four leads narrow this range. ED A0 80 would encode the surrogate U+D800 and is refused
    // because A0 is above 9F; E0 80 80 is an overlong form and is refused because 80 is below A0.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size test comes first so that byte(1) is not read past the end: a text ending in a lone
    // C3 returns 0 here.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// An empty text counts as well-formed. The loop condition also guarantees utf8_sequence a first
// byte to read.
bool is_utf8(std::string_view text) noexcept {
    while (!text.empty()) {
        const std::size_t length = utf8_sequence(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

// The is_transparent marker, together with std::equal_to<>, lets the map be searched with a
// string_view, so looking up a cell builds no std::string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Codes of one text column's distinct texts; the last text is remembered because facet columns
// repeat a value over runs of rows.
struct Interner {
    // Each text maps to its index in the column's dictionary; take() extends both together.
    std::unordered_map<std::string, std::int32_t, TextHash, std::equal_to<>> codes;
    std::string last;
    std::int32_t last_code = kMissingCode;
};

// Bytes read into memory: a piece of the file, or the part of it not yet cut into one.
class Buffer {
public:
    char* data() noexcept { return data_.get(); }
    const char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::string_view view() const noexcept { return {data_.get(), size_}; }
    // Room for `more` bytes after the held ones (written through end(), then added()).
    void reserve_more(std::size_t more) {
        if (capacity_ - size_ >= more) return;
        const std::size_t capacity = std::max(size_ + more, capacity_ + capacity_ / 2);
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    char* end() noexcept { return data_.get() + size_; }
    std::size_t room() const noexcept { return capacity_ - size_; }
    void added(std::size_t bytes) noexcept { size_ += bytes; }
    void resize_down(std::size_t size) noexcept { size_ = size; }
    // Drops the first `bytes` bytes.
    void consume(std::size_t bytes) noexcept {
        if (bytes == 0) return;
        std::memmove(data_.get(), data_.get() + bytes, size_ - bytes);
        size_ -= bytes;
    }
    void append(std::string_view bytes) {
        if (bytes.empty()) return;
        reserve_more(bytes.size());
        std::memcpy(end(), bytes.data(), bytes.size());
        size_ += bytes.size();
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The file as a stream of bytes: plain files through read(2), gzip ones (and any file that cannot
// be peeked at, such as a pipe) through zlib, which passes content that is not gzip through.
class Source {
public:
    explicit Source(const std::string& path) : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (descriptor_ < 0) return;
        unsigned char magic[2] = {0, 0};
        const ssize_t peeked = ::pread(descriptor_, magic, sizeof magic, 0);
        if (peeked >= 0 && !(peeked == 2 && magic[0] == 0x1F && magic[1] == 0x8B)) return;
        gzip_ = gzdopen(descriptor_, "rb");
        if (!gzip_) {
            ::close(descriptor_);
            descriptor_ = -1;
            return;
        }
        gzbuffer(gzip_, kReadBlock);
    }
    ~Source() {
        if (gzip_) {
            gzclose_r(gzip_);  // closes the descriptor too
        } else if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    bool is_open() const noexcept { return descriptor_ >= 0; }
    // Reads up to `size` bytes into `into`: fewer only at the end of the file. Returns the bytes
    // read, or -1 with error_text() saying why.
    long read(char* into, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            const std::size_t step = std::min<std::size_t>(size - got, 1u << 30);
            long count = 0;
            if (gzip_) {
                count = gzread(gzip_, into + got, static_cast<unsigned>(step));
                // zlib reports a stream cut short as the end of the file, with the error kept aside.
                if (count < 0 || (count == 0 && gzip_failed())) return fail(gzip_error());
            } else {
                count = ::read(descriptor_, into + got, step);
                if (count < 0 && errno == EINTR) continue;
                if (count < 0) return fail(std::strerror(errno));
            }
            if (count == 0) break;
            got += static_cast<std::size_t>(count);
        }
        return static_cast<long>(got);
    }
    const std::string& error_text() const noexcept { return error_; }

private:
    long fail(std::string text) {
        error_ = std::move(text);
        return -1;
    }
    bool gzip_failed() const noexcept {
        int code = Z_OK;
        gzerror(gzip_, &code);
        return code != Z_OK;
    }
    std::string gzip_error() const {
        int code = Z_OK;
        const char* text = gzerror(gzip_, &code);
        if (code == Z_ERRNO) return std::strerror(errno);
        return text ? text : "unknown zlib error";
    }

    int descriptor_;
    gzFile gzip_ = nullptr;
    std::string error_;
};

// What the header row says, shared by every piece once the caller's thread has read it.
struct Header {
    bool done = false;
    std::vector<std::string> names;
    std::vector<std::int32_t> column_of_field;  // a field's requested column, or -1
};

// An error of a piece. Its line counts from the piece's first line (0: the message names none),
// since a piece learns where it starts in the file only when the pieces before it are joined.
struct Failure {
    std::int64_t line = 0;
    std::string text;  // after "line N"
    ErrorValue at(const std::string& path, std::int64_t lines_before) const {
        if (line == 0) return make_error(path + ": " + text);
        return make_error(path + ": line " + std::to_string(lines_before + line) + text);
    }
};

// Parses the lines of one piece of the file into its own columns: rows count from the piece's
// first row, lines from its first line (line 1).
class Parser {
public:
    Parser(Header& header, const std::vector<CsvColumnRequest>& wanted, char delimiter)
        : header_(header), delimiter_(delimiter) {
        columns_.resize(wanted.size());
        for (std::size_t c = 0; c < wanted.size(); ++c) {
            columns_[c].name = wanted[c].name;
            columns_[c].text = wanted[c].text;
        }
        interners_.resize(wanted.size());
        if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) throw std::bad_alloc();
        csv_set_delim(&parser_, static_cast<unsigned char>(delimiter));
    }
    ~Parser() { csv_free(&parser_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // One physical line, with its line feed unless it is the file's last.
    void feed_line(std::string_view line);
    // Whole lines, the last without a line feed only at the file's end: runs of lines without
    // quotes are split by split_unquoted_row, the rest go line by line through feed_line.
    void feed(std::string_view lines);
    // The end of the file: closes a last row that has no line feed.
    void finish();
    void fail_long_line() { fail_at_line(": longer than 1 MiB (" + std::to_string(kMaxLineBytes) +
                                         " bytes), the longest line a data file may hold"); }
    void fail_without_line(std::string text) {
        if (!error_) {
            error_ = Failure{0, std::move(text)};
            rows_before_error_ = rows_;
        }
    }

    const std::optional<Failure>& error() const noexcept { return error_; }
    // The rows read before the error, if any, else all.
    std::int64_t rows_read() const noexcept { return error_ ? rows_before_error_ : rows_; }
    std::int64_t rows() const noexcept { return rows_; }
    std::int64_t line_feeds() const noexcept { return line_ - 1; }
    std::vector<CsvColumn>& columns() noexcept { return columns_; }
    const std::vector<std::int64_t>& run_rows() const noexcept { return run_rows_; }
    const std::vector<std::int64_t>& run_lines() const noexcept { return run_lines_; }

private:
    // The parser is C: an exception must not unwind through it, so a callback's is kept and
    // rethrown once the parser has returned.
    static void on_field(void* data, std::size_t size, void* self) {
        auto* parser = static_cast<Parser*>(self);
        try {
            parser->field(static_cast<const char*>(data), size);
        } catch (...) {
            if (!parser->pending_) parser->pending_ = std::current_exception();
        }
    }
    static void on_row(int /*terminator*/, void* self) {
        auto* parser = static_cast<Parser*>(self);
        try {
            parser->row();
        } catch (...) {
            if (!parser->pending_) parser->pending_ = std::current_exception();
        }
    }
    void rethrow_pending() {
        if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
    }

    const char* unquoted_lines(const char* start, const char* stop);
    void end_unquoted_line(const char* line_end);
    void field(const char* data, std::size_t size);
    void row();
    void finish_header();
    void take(CsvColumn& column, Interner& interner, std::string_view cell);
    void fail_at_line(std::string text);

    Header& header_;
    const char delimiter_;
    std::vector<CsvColumn> columns_;
    std::vector<Interner> interners_;
    std::vector<std::int64_t> run_rows_;
    std::vector<std::int64_t> run_lines_;
    std::int64_t rows_ = 0;
    csv_parser parser_;
    std::size_t field_index_ = 0;
    std::int64_t line_ = 1;             // the physical line being parsed
    std::int64_t open_quote_line_ = 0;  // where a quoted cell still open at a line feed began
    std::size_t open_quote_bytes_ = 0;  // the lines that cell spans so far
    // Within unquoted_lines: the line being split, where the lines end, and the rows before it.
    const char* line_start_ = nullptr;
    const char* lines_end_ = nullptr;
    std::int64_t rows_before_line_ = 0;
    std::optional<Failure> error_;
    std::int64_t rows_before_error_ = 0;
    std::exception_ptr pending_;
};

// libcsv takes every byte through its state machine, the slowest step of a read; a line without
// quotes and without a carriage return inside it, begun outside a quoted cell, splits the same
// way by a plain scan.
void Parser::feed_line(std::string_view line) {
    if (line.empty()) return;
    const bool line_feed = line.back() == '\n';
    std::string_view content = line.substr(0, line.size() - (line_feed ? 1 : 0));
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (content.size() > kMaxLineBytes) {
        fail_long_line();
        return;
    }
    const bool plain = std::memchr(content.data(), '"', content.size()) == nullptr &&
                       std::memchr(content.data(), '\r', content.size()) == nullptr;
    if (!parser_.quoted && plain) {
        if (split_unquoted_line(content, delimiter_, [this](std::string_view cell) {
                field(cell.data(), cell.size());
            })) {
            row();
        }
    } else {
        const std::size_t parsed = csv_parse(&parser_, line.data(), line.size(), on_field, on_row, this);
        rethrow_pending();
        if (parsed != line.size()) {
            if (csv_error(&parser_) != CSV_EPARSE) throw std::bad_alloc();
            fail_at_line(": a stray quote (a quote opens a cell, closes it, or is doubled inside a quoted cell)");
            return;
        }
    }
    if (line_feed) {
        // After a line feed the parser is inside a row only within a quoted cell.
        if (parser_.quoted) {
            if (open_quote_line_ == 0) open_quote_line_ = line_;
            open_quote_bytes_ += line.size();
            if (open_quote_bytes_ > kMaxLineBytes) {
                line_ = open_quote_line_;
                fail_at_line(": a quoted cell longer than 1 MiB (" + std::to_string(kMaxLineBytes) +
                             " bytes), the longest cell a data file may hold");
                return;
            }
        }
        ++line_;
    }
}

void Parser::feed(std::string_view lines) {
    const char* start = lines.data();
    const char* const end = start + lines.size();
    const char* next_quote = nullptr;  // the first quote at or after `start`, or end; null: not looked for
    while (start != end && !error_) {
        if (!parser_.quoted) {
            if (next_quote == nullptr || next_quote < start) {
                const void* quote = std::memchr(start, '"', static_cast<std::size_t>(end - start));
                next_quote = quote ? static_cast<const char*>(quote) : end;
            }
            // The lines before the quote's line hold no quote.
            const char* stop = end;
            if (next_quote != end) {
                const void* line_feed = memrchr(start, '\n', static_cast<std::size_t>(next_quote - start));
                stop = line_feed ? static_cast<const char*>(line_feed) + 1 : start;
            }
            if (stop != start) {
                start = unquoted_lines(start, stop);
                continue;
            }
        }
        const void* line_feed = std::memchr(start, '\n', static_cast<std::size_t>(end - start));
        const char* const line_end = line_feed ? static_cast<const char*>(line_feed) + 1 : end;
        feed_line(std::string_view(start, static_cast<std::size_t>(line_end - start)));
        start = line_end;
    }
}

// Lines holding no quote, up to `stop` (a line's start, or the file's end). A carriage return
// ends a row as a line feed does, as in libcsv; only line feeds count lines.
const char* Parser::unquoted_lines(const char* start, const char* const stop) {
    lines_end_ = stop;
    while (start != stop && !error_) {
        line_start_ = start;
        rows_before_line_ = rows_;
        for (;;) {
            bool is_row = false;
            start = split_unquoted_row(start, stop, delimiter_, is_row, [this](std::string_view cell) {
                field(cell.data(), cell.size());
            });
            if (is_row) row();
            if (error_) break;
            if (start == stop) {  // the file's last line, without a line feed
                end_unquoted_line(start);
                break;
            }
            if (*start++ == '\n') {
                end_unquoted_line(start - 1);
                ++line_;
                break;
            }
            // A carriage return: a line feed after it ends the line.
            if (start != stop && *start == '\n') {
                end_unquoted_line(start);
                ++start;
                ++line_;
                break;
            }
            if (start == stop) {
                end_unquoted_line(start);
                break;
            }
        }
    }
    line_start_ = nullptr;
    return start;
}

// The line was split before its length was known: a line too long is the error, as if found first.
void Parser::end_unquoted_line(const char* line_end) {
    std::size_t length = static_cast<std::size_t>(line_end - line_start_);
    if (length > 0 && line_end[-1] == '\r') --length;
    if (length > kMaxLineBytes) {
        line_start_ = nullptr;
        rows_ = rows_before_line_;
        fail_long_line();
    }
}

void Parser::fail_at_line(std::string text) {
    if (error_) return;
    std::int64_t rows = rows_;
    if (line_start_) {
        // Within a line split before its length was known: a line too long is its first error.
        const void* line_feed = std::memchr(line_start_, '\n', static_cast<std::size_t>(lines_end_ - line_start_));
        const char* line_end = line_feed ? static_cast<const char*>(line_feed) : lines_end_;
        std::size_t length = static_cast<std::size_t>(line_end - line_start_);
        if (length > 0 && line_end[-1] == '\r') --length;
        if (length > kMaxLineBytes) {
            text = ": longer than 1 MiB (" + std::to_string(kMaxLineBytes) +
                   " bytes), the longest line a data file may hold";
            rows = rows_before_line_;
        }
    }
    error_ = Failure{line_, std::move(text)};
    rows_before_error_ = rows;
}

void Parser::finish() {
    if (error_) return;
    const int finished = csv_fini(&parser_, on_field, on_row, this);
    rethrow_pending();
    if (finished != 0) {
        if (open_quote_line_ > 0) line_ = open_quote_line_;
        fail_at_line(": a quoted cell is not closed before the end of the file");
    }
}

void Parser::field(const char* data, std::size_t size) {
    open_quote_line_ = 0;
    open_quote_bytes_ = 0;
    if (error_) return;
    // libcsv passes a null pointer for an empty unquoted cell.
    const std::string_view cell = data ? std::string_view(data, size) : std::string_view();
    if (!header_.done) {
        header_.names.emplace_back(cell);
    } else if (field_index_ < header_.column_of_field.size() && header_.column_of_field[field_index_] >= 0) {
        const auto c = static_cast<std::size_t>(header_.column_of_field[field_index_]);
        take(columns_[c], interners_[c], cell);
    }
    ++field_index_;
}

bool read_plain_decimal(std::string_view cell, double& value) noexcept;

void Parser::take(CsvColumn& column, Interner& interner, std::string_view cell) {
    if (!column.text) {
        double value = 0.0;
        if (read_plain_decimal(cell, value)) {  // the common cell first
            column.numbers.push_back(value);
            return;
        }
    }
    bool missing = is_missing_cell(cell);
    double value = 0.0;
    if (!missing && !column.text) {
        const NumberCell number = read_number(cell, value);
        if (number == NumberCell::not_a_number) {
            fail_at_line(", column " + quoted_cell(column.name) + ": " + quoted_cell(cell) + " is not a number");
            return;
        }
        missing = number == NumberCell::not_finite;
    }
    if (missing) {
        if (column.missing_rows.empty()) column.first_missing = quoted_cell(cell);
        column.missing_rows.push_back(rows_);
        column.missing_lines.push_back(line_);
        if (column.text) {
            column.codes.push_back(kMissingCode);
        } else {
            column.numbers.push_back(std::numeric_limits<double>::quiet_NaN());
        }
        return;
    }
    if (!column.text) {
        column.numbers.push_back(value);
        return;
    }
    if (interner.last_code != kMissingCode && cell == interner.last) {
        column.codes.push_back(interner.last_code);
        return;
    }
    std::int32_t code = kMissingCode;
    if (const auto found = interner.codes.find(cell); found != interner.codes.end()) {
        code = found->second;
    } else {
        if (!is_utf8(cell)) {
            fail_at_line(", column " + quoted_cell(column.name) + ": " + quoted_cell(cell) + " is not UTF-8 text");
            return;
        }
        // A piece holds no more texts than the file: the file's count is checked as pieces join.
        if (column.dictionary.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            fail_at_line(", column " + quoted_cell(column.name) + ": more distinct texts than 32-bit codes hold");
            return;
        }
        code = static_cast<std::int32_t>(column.dictionary.size());
        column.dictionary.emplace_back(cell);
        interner.codes.emplace(std::string(cell), code);
    }
    interner.last.assign(cell);
    interner.last_code = code;
    column.codes.push_back(code);
}

void Parser::row() {
    open_quote_line_ = 0;
    if (error_) return;
    if (!header_.done) {
        finish_header();
    } else if (field_index_ != header_.names.size()) {
        fail_at_line(": " + std::to_string(field_index_) + " fields, the header has " +
                     std::to_string(header_.names.size()));
    } else {
        if (run_rows_.empty() || line_ - run_lines_.back() != rows_ - run_rows_.back()) {
            run_rows_.push_back(rows_);
            run_lines_.push_back(line_);
        }
        ++rows_;
    }
    field_index_ = 0;
}

void Parser::finish_header() {
    header_.done = true;
    const std::vector<std::string>& names = header_.names;
    for (const std::string& name : names) {
        if (!is_utf8(name)) {
            fail_at_line(": the header is not UTF-8 text");
            return;
        }
    }
    header_.column_of_field.assign(names.size(), -1);
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const std::string& name = columns_[c].name;
        std::size_t count = 0;
        for (std::size_t f = 0; f < names.size(); ++f) {
            if (names[f] != name) continue;
            ++count;
            header_.column_of_field[f] = static_cast<std::int32_t>(c);
        }
        if (count > 1) {
            fail_without_line("column " + quoted_cell(name) + " appears " + std::to_string(count) + " times in the header");
            return;
        }
        if (count == 0) {
            std::string shown;
            for (std::size_t f = 0; f < names.size() && f < kNamesShown; ++f) {
                if (f > 0) shown += ", ";
                shown += quoted_cell(names[f]);
            }
            if (names.size() > kNamesShown) shown += ", ...";
            fail_without_line("no column " + quoted_cell(name) + " (the file has " +
                              (shown.empty() ? "no columns" : shown) + ")");
            return;
        }
    }
}

// Feeds whole lines to `parser`, from `buffer` and then from `source`, as one reader on one thread:
// an unfinished line waits for the next block. Stops at the file's end, after which it finishes
// the parser and returns true, or after a line when stop() says so, leaving the bytes not fed in
// `buffer`. A read error is the parser's error.
template <class Stop>
bool stream_lines(Source& source, Buffer& buffer, Parser& parser, Stop&& stop) {
    for (;;) {
        std::size_t fed = 0;
        while (!parser.error()) {
            const std::string_view rest = buffer.view().substr(fed);
            const std::size_t line_feed = rest.find('\n');
            if (line_feed == std::string_view::npos) break;
            parser.feed_line(rest.substr(0, line_feed + 1));
            fed += line_feed + 1;
            if (stop()) {
                buffer.consume(fed);
                return false;
            }
        }
        if (parser.error()) return false;
        buffer.consume(fed);
        if (buffer.size() > kMaxLineBytes + 1) {  // + 1: a carriage return before its line feed
            parser.fail_long_line();
            return false;
        }
        buffer.reserve_more(kReadBlock);
        const long size = source.read(buffer.end(), buffer.room());
        if (size < 0) {
            parser.fail_without_line("cannot read the data file: " + source.error_text());
            return false;
        }
        buffer.added(static_cast<std::size_t>(size));
        if (size == 0) {
            parser.feed_line(buffer.view());
            buffer.resize_down(0);
            parser.finish();
            return true;
        }
    }
}

// Where to end a piece that starts outside a quoted cell: after the last line feed outside quoted
// cells within the first `target` bytes, else after the first one past them; npos if `data` holds
// none. In a strict CSV file a cell is quoted exactly where an odd count of quotes precedes (a
// quote inside a quoted cell is doubled); at a stray quote the parse stops, before anything cut
// after it matters.
std::size_t find_cut(std::string_view data, std::size_t target) {
    if (data.empty()) return std::string_view::npos;
    const char* const begin = data.data();
    const char* const end = begin + data.size();
    const char* const limit = begin + std::min(target, data.size());
    const char* stretch = begin;  // the start of a stretch outside quoted cells
    const char* last_before = nullptr;
    while (stretch <= end) {
        const void* found = std::memchr(stretch, '"', static_cast<std::size_t>(end - stretch));
        const char* const quote = found ? static_cast<const char*>(found) : end;
        if (stretch < limit) {
            const char* const until = std::min(quote, limit);
            if (const void* line_feed = memrchr(stretch, '\n', static_cast<std::size_t>(until - stretch))) {
                last_before = static_cast<const char*>(line_feed);
            }
        }
        if (quote >= limit) {
            if (last_before) return static_cast<std::size_t>(last_before + 1 - begin);
            const char* const from = std::max(stretch, limit);
            if (from < quote) {
                if (const void* line_feed = std::memchr(from, '\n', static_cast<std::size_t>(quote - from))) {
                    return static_cast<std::size_t>(static_cast<const char*>(line_feed) + 1 - begin);
                }
            }
        }
        if (quote == end) break;
        // The quoted cell's end: the next quote (a doubled one closes and reopens it).
        const void* closing = std::memchr(quote + 1, '"', static_cast<std::size_t>(end - quote - 1));
        if (!closing) break;
        stretch = static_cast<const char*>(closing) + 1;
    }
    return last_before ? static_cast<std::size_t>(last_before + 1 - begin) : std::string_view::npos;
}

// The cores a read uses: those this process may run on.
std::size_t usable_cores() noexcept { return thread_count(); }

// One piece of the file on its way: cut by the producer, parsed by a worker, joined in file order.
struct Piece {
    Buffer text;
    bool last = false;               // the file ends with it
    std::size_t unfinished = 0;      // bytes after its last line feed, when a read error cut the file
    std::optional<Failure> failure;  // a read error after the pieces before
    std::unique_ptr<Parser> parsed;
    std::exception_ptr thrown;
    bool done = false;
};

// The threads of a read in pieces: the producer reads and cuts the file, workers parse pieces, and
// the caller's thread joins them in file order (parsing one itself while it waits). Pieces held
// at once are bounded, so memory holds a few pieces of text beside the columns.
class Pipeline {
public:
    Pipeline(Header& header, const std::vector<CsvColumnRequest>& wanted, char delimiter, std::size_t piece_bytes)
        : header_(header), wanted_(wanted), delimiter_(delimiter), piece_bytes_(piece_bytes),
          workers_wanted_(usable_cores() > 1 ? usable_cores() - 1 : 0),
          max_pieces_(4 * (workers_wanted_ + 1)) {}
    ~Pipeline() { stop(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Starts the threads, the producer reading `source` after `carried`. False if the producer
    // cannot start (the caller then reads on alone).
    bool start(Source& source, Buffer& carried) {
        try {
            producer_ = std::thread([this, &source, &carried] { produce(source, carried); });
        } catch (const std::system_error&) {
            return false;
        }
        try {
            for (std::size_t w = 0; w < workers_wanted_; ++w) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer workers: the caller's thread parses what they leave.
        }
        return true;
    }

    // The next piece in file order, parsed; null after the last.
    std::unique_ptr<Piece> next() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!pieces_.empty() && pieces_.front()->done) {
                std::unique_ptr<Piece> piece = std::move(pieces_.front());
                pieces_.pop_front();
                room_.notify_one();
                return piece;
            }
            if (pieces_.empty() && produced_all_) return nullptr;
            if (!waiting_.empty()) {
                parse_waiting(lock);
                continue;
            }
            changed_.wait(lock);
        }
    }

    void stop() noexcept {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        work_.notify_all();
        changed_.notify_all();
        if (producer_.joinable()) producer_.join();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

private:
    void parse(Piece& piece) noexcept {
        try {
            if (piece.failure) return;
            piece.parsed = std::make_unique<Parser>(header_, wanted_, delimiter_);
            piece.parsed->feed(piece.text.view());
            if (piece.unfinished > kMaxLineBytes + 1) piece.parsed->fail_long_line();
            if (piece.last) piece.parsed->finish();
        } catch (...) {
            piece.thrown = std::current_exception();
        }
        piece.text = Buffer();
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return stopping_ || !waiting_.empty() || produced_all_; });
            if (stopping_ || waiting_.empty()) return;
            parse_waiting(lock);
        }
    }

    // Parses the first waiting piece with the lock let go, and marks it done with the lock held again.
    void parse_waiting(std::unique_lock<std::mutex>& lock) {
        Piece* piece = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        parse(*piece);
        lock.lock();
        piece->done = true;
        changed_.notify_all();
    }

    // Hands a piece on in file order; false once the read stops.
    bool hand_on(std::unique_ptr<Piece> piece, bool parsed) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return stopping_ || pieces_.size() < max_pieces_; });
        if (stopping_) return false;
        Piece* const held = piece.get();
        held->done = parsed;
        pieces_.push_back(std::move(piece));
        if (!parsed) {
            waiting_.push_back(held);
            work_.notify_one();
        }
        changed_.notify_all();
        return true;
    }

    void finish_producing() {
        std::lock_guard lock(mutex_);
        produced_all_ = true;
        work_.notify_all();
        changed_.notify_all();
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void produce(Source& source, Buffer& carried) noexcept {
        try {
            produce_pieces(source, carried);
        } catch (...) {
            auto piece = std::make_unique<Piece>();
            piece->thrown = std::current_exception();
            hand_on(std::move(piece), true);
        }
        finish_producing();
    }

    // Reads up to `more` bytes onto `pending`; false at a read error, handed on as pieces.
    bool read_more(Source& source, Buffer& pending, std::size_t more, bool& at_end) {
        pending.reserve_more(more);
        const long size = source.read(pending.end(), more);
        if (size < 0) {
            // The lines before the error are read, as a reader on one thread reads them.
            auto piece = std::make_unique<Piece>();
            const std::size_t line_feed = pending.view().rfind('\n');
            const std::size_t whole = line_feed == std::string_view::npos ? 0 : line_feed + 1;
            piece->unfinished = pending.size() - whole;
            piece->text = std::move(pending);
            piece->text.resize_down(whole);
            if (hand_on(std::move(piece), false)) {
                auto failure = std::make_unique<Piece>();
                failure->failure = Failure{0, "cannot read the data file: " + source.error_text()};
                hand_on(std::move(failure), false);
            }
            return false;
        }
        pending.added(static_cast<std::size_t>(size));
        at_end = static_cast<std::size_t>(size) < more;
        return true;
    }

    void produce_pieces(Source& source, Buffer& carried) {
        Buffer pending = std::move(carried);
        bool at_end = false;
        const std::size_t step = std::clamp<std::size_t>(piece_bytes_, std::size_t{1} << 12, std::size_t{1} << 24);
        // A piece without a line feed outside quoted cells this far on is a row of many quoted
        // line breaks, or a line or cell past the limits: the rest is read on one thread.
        const std::size_t alone_after = piece_bytes_ + 4 * kMaxLineBytes;
        while (!stopping()) {
            if (!at_end && pending.size() < piece_bytes_ &&
                !read_more(source, pending, std::min(piece_bytes_ - pending.size(), std::size_t{1} << 24), at_end)) {
                return;
            }
            std::size_t cut = std::string_view::npos;
            for (;;) {
                cut = find_cut(pending.view(), piece_bytes_);
                if (cut != std::string_view::npos || at_end) break;
                if (pending.size() >= alone_after) {
                    read_rest_alone(source, pending);
                    return;
                }
                if (!read_more(source, pending, step, at_end)) return;
            }
            if (cut == std::string_view::npos || (at_end && cut == pending.size())) {
                auto piece = std::make_unique<Piece>();
                piece->text = std::move(pending);
                piece->last = true;
                hand_on(std::move(piece), false);
                return;
            }
            auto piece = std::make_unique<Piece>();
            Buffer rest;
            rest.append(pending.view().substr(cut));
            piece->text = std::move(pending);
            piece->text.resize_down(cut);
            pending = std::move(rest);
            if (!hand_on(std::move(piece), false)) return;
        }
    }

    void read_rest_alone(Source& source, Buffer& pending) {
        auto piece = std::make_unique<Piece>();
        try {
            piece->parsed = std::make_unique<Parser>(header_, wanted_, delimiter_);
            stream_lines(source, pending, *piece->parsed, [] { return false; });
        } catch (...) {
            piece->thrown = std::current_exception();
        }
        hand_on(std::move(piece), true);
    }

    Header& header_;
    const std::vector<CsvColumnRequest>& wanted_;
    const char delimiter_;
    const std::size_t piece_bytes_;
    const std::size_t workers_wanted_;
    const std::size_t max_pieces_;
    std::thread producer_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable room_, work_, changed_;
    std::deque<std::unique_ptr<Piece>> pieces_;  // handed on and not yet taken, in file order
    std::deque<Piece*> waiting_;                 // those not yet parsed
    bool produced_all_ = false;
    bool stopping_ = false;
};

// Joins the pieces' columns in file order, as one reader on one thread would have read them.
class Joiner {
public:
    Joiner(const std::string& path, const ReadProgress& progress, std::int64_t progress_every)
        : path_(path), progress_(progress), progress_every_(progress_every) {}

    // The error the file reads with, if this piece holds the first one.
    std::optional<ErrorValue> join(Parser& piece);
    // A piece may add texts beyond the 32-bit codes: only a read on one thread tells where.
    bool needs_serial_read() const noexcept { return texts_bound_ >= kMaxTexts; }
    CsvColumns take() { return std::move(result_); }
    std::int64_t rows_reported() const noexcept { return reported_; }

private:
    static constexpr std::size_t kMaxTexts = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

    bool report_progress(std::int64_t rows) {
        if (progress_every_ <= 0 || !progress_) return true;
        for (std::int64_t next = (reported_ / progress_every_ + 1) * progress_every_; next <= rows;
             next += progress_every_) {
            reported_ = next;
            if (!progress_(next)) return false;
        }
        return true;
    }

    const std::string& path_;
    const ReadProgress& progress_;
    const std::int64_t progress_every_;
    CsvColumns result_;
    std::vector<std::unordered_map<std::string, std::int32_t, TextHash, std::equal_to<>>> codes_;
    std::int64_t lines_before_ = 0;
    std::int64_t reported_ = 0;
    std::size_t texts_bound_ = 0;
};

std::optional<ErrorValue> Joiner::join(Parser& piece) {
    std::vector<CsvColumn>& columns = piece.columns();
    if (result_.columns.empty()) {
        result_.columns.resize(columns.size());
        codes_.resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            result_.columns[c].name = columns[c].name;
            result_.columns[c].text = columns[c].text;
        }
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
        std::size_t texts = result_.columns[c].dictionary.size() + columns[c].dictionary.size();
        if (texts < kMaxTexts) continue;
        texts = result_.columns[c].dictionary.size();
        for (const std::string& text : columns[c].dictionary) texts += !codes_[c].contains(text);
        texts_bound_ = std::max(texts_bound_, texts);
    }
    if (needs_serial_read()) return std::nullopt;
    if (!report_progress(result_.rows + piece.rows_read())) return ErrorValue{{}, ErrorClass::pending_exception};
    if (piece.error()) return piece.error()->at(path_, lines_before_);

    const std::int64_t rows_before = result_.rows;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        CsvColumn& from = columns[c];
        CsvColumn& into = result_.columns[c];
        if (into.missing_rows.empty() && !from.missing_rows.empty()) into.first_missing = std::move(from.first_missing);
        for (const std::int64_t row : from.missing_rows) into.missing_rows.push_back(rows_before + row);
        for (const std::int64_t line : from.missing_lines) into.missing_lines.push_back(lines_before_ + line);
        if (!from.text) {
            into.numbers.append(std::move(from.numbers));
            continue;
        }
        // The file's texts in first-seen order are the pieces' in piece order.
        std::vector<std::int32_t> recode(from.dictionary.size());
        bool same = true;
        for (std::size_t code = 0; code < from.dictionary.size(); ++code) {
            std::string& text = from.dictionary[code];
            auto [found, added] = codes_[c].try_emplace(text, static_cast<std::int32_t>(into.dictionary.size()));
            if (added) into.dictionary.push_back(std::move(text));
            recode[code] = found->second;
            same = same && found->second == static_cast<std::int32_t>(code);
        }
        if (!same) {
            from.codes.for_each_block([&](std::int32_t* codes, std::size_t count) {
                for (std::size_t i = 0; i < count; ++i) {
                    if (codes[i] != kMissingCode) codes[i] = recode[static_cast<std::size_t>(codes[i])];
                }
            });
        }
        into.codes.append(std::move(from.codes));
    }
    // The piece's first row continues the file's last run if its line is as far on as its row.
    const std::vector<std::int64_t>& run_rows = piece.run_rows();
    const std::vector<std::int64_t>& run_lines = piece.run_lines();
    for (std::size_t r = 0; r < run_rows.size(); ++r) {
        const std::int64_t row = rows_before + run_rows[r];
        const std::int64_t line = lines_before_ + run_lines[r];
        if (r == 0 && !result_.run_rows.empty() &&
            line - result_.run_lines.back() == row - result_.run_rows.back()) {
            continue;
        }
        result_.run_rows.push_back(row);
        result_.run_lines.push_back(line);
    }
    result_.rows += piece.rows();
    lines_before_ += piece.line_feeds();
    return std::nullopt;
}

// The whole file on the caller's thread, as a check of the pieces (tests) and where threads
// cannot start or texts outgrow their codes. Progress is reported past `reported` rows.
Expected<CsvColumns> read_serially(const std::string& path, const std::vector<CsvColumnRequest>& wanted,
                                   char delimiter, const ReadProgress& progress, std::int64_t progress_every,
                                   std::int64_t reported);

Expected<CsvColumns> read_in_pieces(const std::string& path, const std::vector<CsvColumnRequest>& wanted,
                                    char delimiter, const ReadProgress& progress, std::int64_t progress_every,
                                    std::size_t piece_bytes) {
    Source source(path);
    if (!source.is_open()) return make_error(path + ": cannot read the data file: " + std::strerror(errno));
    Header header;
    Joiner joiner(path, progress, progress_every);
    const auto serially = [&] {
        return read_serially(path, wanted, delimiter, progress, progress_every, joiner.rows_reported());
    };

    // The byte-order mark, the header and the rest of its line, on this thread.
    Buffer buffer;
    buffer.reserve_more(kReadBlock);
    const long size = source.read(buffer.end(), kReadBlock);
    if (size < 0) return make_error(path + ": cannot read the data file: " + source.error_text());
    buffer.added(static_cast<std::size_t>(size));
    if (buffer.view().starts_with(kByteOrderMark)) buffer.consume(kByteOrderMark.size());
    Parser first(header, wanted, delimiter);
    const bool whole_file = piece_bytes == kSerialRead;
    const bool at_end = stream_lines(source, buffer, first, [&] { return !whole_file && header.done; });
    if (std::optional<ErrorValue> error = joiner.join(first)) return std::move(*error);
    if (joiner.needs_serial_read()) return serially();
    if (!at_end && !first.error()) {
        Pipeline pipeline(header, wanted, delimiter, piece_bytes);
        if (!pipeline.start(source, buffer)) return serially();
        while (std::unique_ptr<Piece> piece = pipeline.next()) {
            if (piece->thrown) std::rethrow_exception(piece->thrown);
            if (piece->failure) return piece->failure->at(path, 0);
            if (std::optional<ErrorValue> error = joiner.join(*piece->parsed)) return std::move(*error);
            if (joiner.needs_serial_read()) {
                pipeline.stop();
                return serially();
            }
        }
    }
    if (!header.done) return make_error(path + ": empty file (the first line must name the columns)");
    CsvColumns result = joiner.take();
    if (result.rows == 0) return make_error(path + ": no data rows below the header");
    return result;
}

Expected<CsvColumns> read_serially(const std::string& path, const std::vector<CsvColumnRequest>& wanted,
                                   char delimiter, const ReadProgress& progress, std::int64_t progress_every,
                                   std::int64_t reported) {
    const ReadProgress unseen = [&](std::int64_t rows) { return rows <= reported || progress(rows); };
    return read_in_pieces(path, wanted, delimiter, progress ? unseen : progress, progress_every, kSerialRead);
}

}  // namespace

void* map_block(std::size_t bytes) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
}

// bytes must be the size given to map_block: munmap works on an address range and knows no
// allocation size.
void unmap_block(void* block, std::size_t bytes) noexcept { munmap(block, bytes); }

void drain_blocks(std::vector<MappedBlock>& blocks, std::size_t value_bytes, std::size_t block_bytes,
                  char* out) noexcept {
    try {
        std::vector<std::size_t> starts;  // each block's first value in `out`
        starts.reserve(blocks.size());
        std::size_t total = 0;
        for (const MappedBlock& block : blocks) {
            starts.push_back(total);
            total += block.count;
        }
        for_each_part(total, [&](std::size_t, std::size_t begin, std::size_t end) {
            auto b = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin()) - 1;
            for (; b < blocks.size() && starts[b] < end; ++b) {
                const std::size_t first = std::max(begin, starts[b]);
                const std::size_t last = std::min(end, starts[b] + blocks[b].count);
                if (first >= last) continue;
                std::memcpy(out + first * value_bytes,
                            static_cast<const char*>(blocks[b].values) + (first - starts[b]) * value_bytes,
                            (last - first) * value_bytes);
                // A block within this part alone is done with; one across parts waits for both.
                if (first == starts[b] && last == starts[b] + blocks[b].count) {
                    unmap_block(blocks[b].values, block_bytes);
                    blocks[b].values = nullptr;
                }
            }
        });
    } catch (...) {
        // No room to split the work: the blocks left are copied here.
        std::size_t start = 0;
        for (MappedBlock& block : blocks) {
            if (block.values) std::memcpy(out + start * value_bytes, block.values, block.count * value_bytes);
            start += block.count;
        }
    }
    for (MappedBlock& block : blocks) {
        if (block.values) unmap_block(block.values, block_bytes);
        block.values = nullptr;
    }
    blocks.clear();
}

// The comparison is exact, so "na" is ordinary text, and an error in a number column. The quotes
// are already gone, so a quoted empty cell is missing too.
bool is_missing_cell(std::string_view cell) noexcept { return cell.empty() || cell == "NA" || cell == "N/A"; }

namespace {

// Most cells are plain decimals: a sign, at most 19 digits and a point. Their digits as an integer
// up to 2^53 and a power of ten up to 10^22 are exact doubles, so one division, rounded correctly
// as IEEE 754 requires, gives the correctly rounded value, which fast_float gives too; it is several
// times faster. False, with `value` untouched, for any other cell.
bool read_plain_decimal(std::string_view cell, double& value) noexcept {
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = cell.data();
    const char* const end = p + cell.size();
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    std::uint64_t digits = 0;
    int count = 0;
    int fraction = 0;
    for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p, ++count) digits = digits * 10 + (*p - '0');
    if (p != end && *p == '.') {
        for (++p; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p, ++count, ++fraction) {
            digits = digits * 10 + (*p - '0');
        }
    }
    if (p != end || count == 0 || count > 19 || digits > (std::uint64_t{1} << 53)) return false;
    const double magnitude = static_cast<double>(digits) / kPowersOfTen[fraction];
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

NumberCell read_number(std::string_view cell, double& value) noexcept {
    if (read_plain_decimal(cell, value)) return NumberCell::finite;
    const char* first = cell.data();
    const char* last = first + cell.size();
    // fast_float follows from_chars, which has no '+'; a writer's explicit sign is still a number.
    if (first != last && *first == '+') {
        ++first;
        if (first == last || *first == '-' || *first == '+') return NumberCell::not_a_number;
    }
    const fast_float::from_chars_result parsed = fast_float::from_chars(first, last, value);
    if (parsed.ptr != last || (parsed.ec != std::errc() && parsed.ec != std::errc::result_out_of_range)) {
        return NumberCell::not_a_number;
    }
    // Non-finite results are nan, inf, infinity in any case, and decimals beyond float64's range.
    return std::isfinite(value) ? NumberCell::finite : NumberCell::not_finite;
}

bool parse_number(std::string_view cell, double& value) noexcept {
    return read_number(cell, value) == NumberCell::finite;
}

std::string quoted_cell(std::string_view cell) {
    const bool has_single = cell.find('\'') != std::string_view::npos;
    const bool has_double = cell.find('"') != std::string_view::npos;
    // As in repr(), double quotes are used only when the text has a single quote and no double
    // one: it's becomes "it's". With both present, single quotes enclose it and the inner ones are
    // escaped.
    const char quote = has_single && !has_double ? '"' : '\'';
    // Judged for the whole cell: one malformed byte makes every byte from 0x80 up appear as \xNN,
    // even those of valid characters beside it.
    const bool utf8 = is_utf8(cell);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(1, quote);
    for (const char character : cell) {
        const auto byte = static_cast<unsigned char>(character);
        if (character == quote || character == '\\') {
            text += '\\';
            text += character;
        } else if (character == '\n') {
            text += "\\n";
        } else if (character == '\r') {
            text += "\\r";
        } else if (character == '\t') {
            text += "\\t";
        } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xF];
        } else {
            text += character;
        }
    }
    text += quote;
    return text;
}

Expected<CsvColumns> read_csv_columns(const std::string& path, const std::vector<CsvColumnRequest>& wanted,
                                      char delimiter, const ReadProgress& progress, std::int64_t progress_every,
                                      std::size_t piece_bytes) {
    if (delimiter == '"' || delimiter == '\n' || delimiter == '\r' || static_cast<unsigned char>(delimiter) >= 0x80) {
        return make_usage_error("the delimiter must be one ASCII character other than a quote or a line break");
    }
    for (std::size_t c = 0; c < wanted.size(); ++c) {
        for (std::size_t d = 0; d < c; ++d) {
            if (wanted[c].name == wanted[d].name) {
                return make_usage_error("column " + quoted_cell(wanted[c].name) + " is requested twice");
            }
        }
    }
    return read_in_pieces(path, wanted, delimiter, progress, progress_every, std::max<std::size_t>(piece_bytes, 1));
}

}  // namespace quorvane::reading
