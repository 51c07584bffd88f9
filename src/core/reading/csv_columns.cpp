#include "core/reading/csv_columns.hpp"

#include <csv.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fast_float/fast_float.h>

namespace quorvane::reading {

namespace {

constexpr unsigned kReadBlock = 1u << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kNamesShown = 20;

// Length of the UTF-8 sequence at `text` (1..4), or 0 where it is not well-formed (overlong
// forms, surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence(std::string_view text) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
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
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

bool is_utf8(std::string_view text) noexcept {
    while (!text.empty()) {
        const std::size_t length = utf8_sequence(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Codes of one text column's distinct texts; the last text is remembered because facet columns
// repeat a value over runs of rows.
struct Interner {
    std::unordered_map<std::string, std::int32_t, TextHash, std::equal_to<>> codes;
    std::string last;
    std::int32_t last_code = kMissingCode;
};

// The file as a stream of bytes: zlib reads gzip members and passes any other content through.
class Source {
public:
    explicit Source(const std::string& path) : file_(gzopen(path.c_str(), "rb")) {
        if (file_) gzbuffer(file_, kReadBlock);
    }
    ~Source() {
        if (file_) gzclose_r(file_);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    bool is_open() const noexcept { return file_ != nullptr; }
    int read(char* buffer, unsigned size) noexcept { return gzread(file_, buffer, size); }
    // zlib reports a stream cut short as the end of the file, with the error kept aside.
    bool failed() const noexcept {
        int code = Z_OK;
        gzerror(file_, &code);
        return code != Z_OK;
    }
    std::string error_text() const {
        int code = Z_OK;
        const char* text = gzerror(file_, &code);
        if (code == Z_ERRNO) return std::strerror(errno);
        return text ? text : "unknown zlib error";
    }

private:
    gzFile file_;
};

class Reader {
public:
    Reader(const std::string& path, const std::vector<CsvColumnRequest>& wanted, const ReadProgress& progress,
           std::int64_t progress_every)
        : path_(path), wanted_(wanted), progress_(progress), progress_every_(progress_every) {
        result_.columns.resize(wanted.size());
        for (std::size_t c = 0; c < wanted.size(); ++c) {
            result_.columns[c].name = wanted[c].name;
            result_.columns[c].text = wanted[c].text;
        }
        interners_.resize(wanted.size());
    }

    Expected<CsvColumns> read(char delimiter);

private:
    // The parser is C: an exception must not unwind through it, so a callback's is kept and
    // rethrown once the parser has returned.
    static void on_field(void* data, std::size_t size, void* self) {
        auto* reader = static_cast<Reader*>(self);
        try {
            reader->field(static_cast<const char*>(data), size);
        } catch (...) {
            if (!reader->pending_) reader->pending_ = std::current_exception();
        }
    }
    static void on_row(int /*terminator*/, void* self) {
        auto* reader = static_cast<Reader*>(self);
        try {
            reader->row();
        } catch (...) {
            if (!reader->pending_) reader->pending_ = std::current_exception();
        }
    }
    void rethrow_pending() {
        if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
    }

    void feed_line(csv_parser& parser, std::string_view line);
    void field(const char* data, std::size_t size);
    void row();
    void finish_header();
    void take(CsvColumn& column, Interner& interner, std::string_view cell);
    void fail_long_line() {
        fail(at_line() + ": longer than 1 MiB (" + std::to_string(kMaxLineBytes) +
             " bytes), the longest line a data file may hold");
    }
    void fail(std::string message) {
        if (!error_) error_ = make_error(path_ + ": " + std::move(message));
    }
    std::string at_line() const { return "line " + std::to_string(line_); }

    const std::string& path_;
    const std::vector<CsvColumnRequest>& wanted_;
    const ReadProgress& progress_;
    const std::int64_t progress_every_;
    char delimiter_ = ',';
    CsvColumns result_;
    std::vector<Interner> interners_;
    std::vector<std::string> header_;
    bool header_done_ = false;
    std::vector<std::int32_t> column_of_field_;  // a field's requested column, or -1
    std::size_t field_index_ = 0;
    std::int64_t line_ = 1;         // the physical line being fed to the parser
    std::int64_t open_quote_line_ = 0;  // where a quoted cell still open at a line feed began
    std::size_t open_quote_bytes_ = 0;  // the lines that cell spans so far
    std::optional<ErrorValue> error_;
    std::exception_ptr pending_;
};

// One physical line, with its line feed unless it is the file's last. libcsv takes every byte
// through its state machine, the slowest step of a read; a line without quotes and without a
// carriage return inside it, begun outside a quoted cell, splits the same way by a plain scan.
void Reader::feed_line(csv_parser& parser, std::string_view line) {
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
    if (!parser.quoted && plain) {
        if (split_unquoted_line(content, delimiter_, [this](std::string_view cell) {
                field(cell.data(), cell.size());
            })) {
            row();
        }
    } else {
        const std::size_t parsed = csv_parse(&parser, line.data(), line.size(), on_field, on_row, this);
        rethrow_pending();
        if (parsed != line.size()) {
            if (csv_error(&parser) != CSV_EPARSE) throw std::bad_alloc();
            fail(at_line() + ": a stray quote (a quote opens a cell, closes it, or is doubled inside a quoted cell)");
            return;
        }
    }
    if (line_feed) {
        // After a line feed the parser is inside a row only within a quoted cell.
        if (parser.quoted) {
            if (open_quote_line_ == 0) open_quote_line_ = line_;
            open_quote_bytes_ += line.size();
            if (open_quote_bytes_ > kMaxLineBytes) {
                line_ = open_quote_line_;
                fail(at_line() + ": a quoted cell longer than 1 MiB (" + std::to_string(kMaxLineBytes) +
                     " bytes), the longest cell a data file may hold");
                return;
            }
        }
        ++line_;
    }
}

void Reader::field(const char* data, std::size_t size) {
    open_quote_line_ = 0;
    open_quote_bytes_ = 0;
    if (error_) return;
    // libcsv passes a null pointer for an empty unquoted cell.
    const std::string_view cell = data ? std::string_view(data, size) : std::string_view();
    if (!header_done_) {
        header_.emplace_back(cell);
    } else if (field_index_ < column_of_field_.size() && column_of_field_[field_index_] >= 0) {
        const auto c = static_cast<std::size_t>(column_of_field_[field_index_]);
        take(result_.columns[c], interners_[c], cell);
    }
    ++field_index_;
}

void Reader::take(CsvColumn& column, Interner& interner, std::string_view cell) {
    bool missing = is_missing_cell(cell);
    double value = 0.0;
    if (!missing && !column.text) {
        const NumberCell number = read_number(cell, value);
        if (number == NumberCell::not_a_number) {
            fail(at_line() + ", column " + quoted_cell(column.name) + ": " + quoted_cell(cell) + " is not a number");
            return;
        }
        missing = number == NumberCell::not_finite;
    }
    if (missing) {
        if (column.missing_rows.empty()) column.first_missing = quoted_cell(cell);
        column.missing_rows.push_back(result_.rows);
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
            fail(at_line() + ", column " + quoted_cell(column.name) + ": " + quoted_cell(cell) + " is not UTF-8 text");
            return;
        }
        if (column.dictionary.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            fail(at_line() + ", column " + quoted_cell(column.name) + ": more distinct texts than 32-bit codes hold");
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

void Reader::row() {
    open_quote_line_ = 0;
    if (error_) return;
    if (!header_done_) {
        finish_header();
    } else if (field_index_ != header_.size()) {
        fail(at_line() + ": " + std::to_string(field_index_) + " fields, the header has " +
             std::to_string(header_.size()));
    } else {
        if (result_.run_rows.empty() || line_ - result_.run_lines.back() != result_.rows - result_.run_rows.back()) {
            result_.run_rows.push_back(result_.rows);
            result_.run_lines.push_back(line_);
        }
        ++result_.rows;
        if (progress_every_ > 0 && progress_ && result_.rows % progress_every_ == 0 && !progress_(result_.rows)) {
            error_ = ErrorValue{{}, ErrorClass::pending_exception};
        }
    }
    field_index_ = 0;
}

void Reader::finish_header() {
    header_done_ = true;
    for (const std::string& name : header_) {
        if (!is_utf8(name)) {
            fail(at_line() + ": the header is not UTF-8 text");
            return;
        }
    }
    column_of_field_.assign(header_.size(), -1);
    for (std::size_t c = 0; c < wanted_.size(); ++c) {
        const std::string& name = wanted_[c].name;
        std::size_t count = 0;
        for (std::size_t f = 0; f < header_.size(); ++f) {
            if (header_[f] != name) continue;
            ++count;
            column_of_field_[f] = static_cast<std::int32_t>(c);
        }
        if (count > 1) {
            fail("column " + quoted_cell(name) + " appears " + std::to_string(count) + " times in the header");
            return;
        }
        if (count == 0) {
            std::string shown;
            for (std::size_t f = 0; f < header_.size() && f < kNamesShown; ++f) {
                if (f > 0) shown += ", ";
                shown += quoted_cell(header_[f]);
            }
            if (header_.size() > kNamesShown) shown += ", ...";
            fail("no column " + quoted_cell(name) + " (the file has " + (shown.empty() ? "no columns" : shown) + ")");
            return;
        }
    }
}

Expected<CsvColumns> Reader::read(char delimiter) {
    Source source(path_);
    if (!source.is_open()) return make_error(path_ + ": cannot read the data file: " + std::strerror(errno));

    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) {
        throw std::bad_alloc();
    }
    struct ParserOwner {
        csv_parser& parser;
        ~ParserOwner() { csv_free(&parser); }
    } parser_owner{parser};
    csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
    delimiter_ = delimiter;

    // Whole lines only reach the parser: an unfinished line moves to the buffer's start and waits
    // for the next block (the buffer doubles for a line longer than itself).
    std::vector<char> buffer(kReadBlock);
    std::size_t kept = 0;
    bool at_start = true;
    while (!error_) {
        if (kept == buffer.size()) buffer.resize(buffer.size() * 2);
        const auto room = static_cast<unsigned>(std::min<std::size_t>(buffer.size() - kept, 1u << 30));
        const int size = source.read(buffer.data() + kept, room);
        if (size < 0 || (size == 0 && source.failed())) {
            return make_error(path_ + ": cannot read the data file: " + source.error_text());
        }
        std::string_view data(buffer.data(), kept + static_cast<std::size_t>(size));
        if (at_start && (data.size() >= kByteOrderMark.size() || size == 0)) {
            if (data.starts_with(kByteOrderMark)) data.remove_prefix(kByteOrderMark.size());
            at_start = false;
        }
        if (at_start && size != 0) {
            std::memmove(buffer.data(), data.data(), data.size());
            kept = data.size();
            continue;
        }
        while (!data.empty() && !error_) {
            const std::size_t line_feed = data.find('\n');
            if (line_feed == std::string_view::npos && size != 0) {  // unfinished: wait for more
                if (data.size() > kMaxLineBytes + 1) fail_long_line();  // + 1: a carriage return before its line feed
                break;
            }
            const std::size_t length = line_feed == std::string_view::npos ? data.size() : line_feed + 1;
            feed_line(parser, data.substr(0, length));
            data.remove_prefix(length);
        }
        if (size == 0) break;
        std::memmove(buffer.data(), data.data(), data.size());
        kept = data.size();
    }
    if (error_) return std::move(*error_);
    // The end of the file closes a last row that has no line feed.
    const int finished = csv_fini(&parser, on_field, on_row, this);
    rethrow_pending();
    if (finished != 0) {
        if (open_quote_line_ > 0) line_ = open_quote_line_;
        fail(at_line() + ": a quoted cell is not closed before the end of the file");
    }
    if (error_) return std::move(*error_);
    if (!header_done_) return make_error(path_ + ": empty file (the first line must name the columns)");
    if (result_.rows == 0) return make_error(path_ + ": no data rows below the header");
    return std::move(result_);
}

}  // namespace

void* map_block(std::size_t bytes) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
}

void unmap_block(void* block, std::size_t bytes) noexcept { munmap(block, bytes); }

bool is_missing_cell(std::string_view cell) noexcept { return cell.empty() || cell == "NA" || cell == "N/A"; }

NumberCell read_number(std::string_view cell, double& value) noexcept {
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
    const char quote = has_single && !has_double ? '"' : '\'';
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
                                      char delimiter, const ReadProgress& progress, std::int64_t progress_every) {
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
    Reader reader(path, wanted, progress, progress_every);
    return reader.read(delimiter);
}

}  // namespace quorvane::reading
