/*
 * Builds the statistics of a set of named columns, merges two such sets, and turns a set into a
 * checksummed byte record and back. Every column spans the same number of rows, which
 * feature_statistics checks on the way in and from_bytes checks again on the way back. The write
 * and read helpers come in pairs that must agree on field order and widths. The readers share one
 * view that shrinks from the front as fields are taken, so a failed read leaves it part-way and
 * the whole record is given up.
 */
#include "core/features/feature_statistics.hpp"

#include <bit>
#include <cmath>
#include <set>
#include <utility>

#include "core/statistics/little_endian.hpp"
#include "core/statistics/records.hpp"

namespace quorvane::features {

namespace {

using little_endian::put;
using little_endian::take;

// Part of the record's layout, and not the variant's indices, which are 0 for numbers and 1 for
// categories.
constexpr std::uint8_t kNumberKind = 1;
constexpr std::uint8_t kCategoryKind = 2;
// 4 + 1 + 3 + 8 + 4 bytes.
constexpr std::size_t kHeaderSize = 20;  // magic, version, three reserved bytes, rows, column count
constexpr std::size_t kChecksumSize = 4;

ErrorValue refusal() { return not_a_record(kFeatureStatisticsName); }

void put_text(std::string& out, std::string_view text) {
    put(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// The length is held against the bytes left before any text is copied, so a false length can't
// cause a large allocation.
bool take_text(std::string_view& in, std::string& text) {
    std::uint32_t size = 0;
    if (!take(in, size) || in.size() < size) return false;
    text.assign(in.substr(0, size));
    in.remove_prefix(size);
    return true;
}

bool take_double(std::string_view& in, double& value) {
    std::uint64_t bits = 0;
    if (!take(in, bits)) return false;
    value = std::bit_cast<double>(bits);
    return true;
}

// On overflow the wrapped sum is still stored in total, so a caller must drop the total when this
// returns false.
bool add_within(std::uint64_t& total, std::uint64_t part) noexcept { return !__builtin_add_overflow(total, part, &total); }

// The doubles go out as their bits, so the NaN extremes of a column without finite values and the
// sign of a zero come back unchanged.
void write_numbers(std::string& out, const NumberStatistics& numbers) {
    put(out, numbers.missing);
    put(out, numbers.positive_infinities);
    put(out, numbers.negative_infinities);
    put(out, std::bit_cast<std::uint64_t>(numbers.minimum));
    put(out, std::bit_cast<std::uint64_t>(numbers.maximum));
    numbers.sum.write_to(out);
    numbers.squares.write_to(out);
    put(out, static_cast<std::uint32_t>(numbers.buckets.size()));
    for (const Bucket& bucket : numbers.buckets) {
        put(out, bucket.key);
        put(out, bucket.count);
    }
}

// The counts must account for every row, the buckets for every value present, the extremes for
// the outermost finite buckets.
bool read_numbers(std::string_view& in, std::uint64_t rows, NumberStatistics& numbers) {
    numbers.rows = rows;
    std::uint32_t bucket_count = 0;
    // A bucket takes 12 bytes, a 4-byte key and an 8-byte count: with 30 bytes left, at most 2
    // buckets are accepted. Checking this before the resize bounds the allocation by the record's
    // size, and lets the loop below take its fields without testing each one.
    if (!take(in, numbers.missing) || !take(in, numbers.positive_infinities) || !take(in, numbers.negative_infinities) ||
        !take_double(in, numbers.minimum) || !take_double(in, numbers.maximum) ||
        !numbers.sum.read_from(in, ValueSum::kLimbs) || !numbers.squares.read_from(in, SquareSum::kLimbs) ||
        !take(in, bucket_count) || in.size() / 12 < bucket_count) {
        return false;
    }
    std::uint64_t accounted = 0;
    // Keeping the total within rows also keeps rows - numbers.missing below from wrapping.
    if (!add_within(accounted, numbers.missing) || !add_within(accounted, numbers.positive_infinities) ||
        !add_within(accounted, numbers.negative_infinities) || accounted > rows) {
        return false;
    }
    numbers.buckets.resize(bucket_count);
    std::uint64_t present = 0;
    std::uint64_t positive_infinities = 0;
    std::uint64_t negative_infinities = 0;
    for (std::size_t i = 0; i < bucket_count; ++i) {
        Bucket& bucket = numbers.buckets[i];
        take(in, bucket.key);
        take(in, bucket.count);
        // Keys must rise strictly and no bucket may be empty: merging walks both bucket lists in
        // key order, and equality compares them entry by entry. Keys beyond those of the
        // infinities could only belong to NaNs, which are counted as missing instead.
        if (bucket.count == 0 || bucket.key < kNegativeInfinityKey || bucket.key > kPositiveInfinityKey ||
            (i > 0 && bucket.key <= numbers.buckets[i - 1].key) || !add_within(present, bucket.count)) {
            return false;
        }
        if (bucket.key == kPositiveInfinityKey) positive_infinities = bucket.count;
        if (bucket.key == kNegativeInfinityKey) negative_infinities = bucket.count;
    }
    // Infinities have buckets, missing values don't. With 10 rows, 2 missing and 1 positive
    // infinity, the buckets must total 8, with 1 under the positive infinity's key. An infinity
    // counted without its bucket is refused, as its local count stays 0.
    if (present != rows - numbers.missing || positive_infinities != numbers.positive_infinities ||
        negative_infinities != numbers.negative_infinities) {
        return false;
    }
    // Without a finite value there is nothing to sum or bound, so only the state of an untouched
    // column is accepted.
    if (numbers.finite() == 0) {
        return std::isnan(numbers.minimum) && std::isnan(numbers.maximum) && numbers.sum.is_zero() &&
               numbers.squares.is_zero();
    }
    // As keys rise, infinities can only be the first and last buckets. For minus infinity, a, b,
    // infinity, the count is 4, first is 1 and last is 4 - 2 = 2.
    const std::size_t first = negative_infinities != 0 ? 1 : 0;
    const std::size_t last = bucket_count - (positive_infinities != 0 ? 2 : 1);
    // The order of the extremes is tested as well, since both may lie in one bucket, where the
    // keys can't tell them apart.
    return std::isfinite(numbers.minimum) && std::isfinite(numbers.maximum) &&
           bucket_key(numbers.minimum) == numbers.buckets[first].key &&
           bucket_key(numbers.maximum) == numbers.buckets[last].key && numbers.minimum <= numbers.maximum;
}

void write_categories(std::string& out, const CategoryStatistics& categories) {
    put(out, categories.missing);
    put(out, static_cast<std::uint32_t>(categories.counts.size()));
    for (const CategoryCount& category : categories.counts) {
        put_text(out, category.value);
        put(out, category.count);
    }
}

// 12 bytes is the least a category can take: a 4-byte length, no text and an 8-byte count. Longer
// texts take more, so each read in the loop is still tested. Values must rise strictly, which also
// rules out duplicates, and the counts with the missing rows must come to exactly rows.
bool read_categories(std::string_view& in, std::uint64_t rows, CategoryStatistics& categories) {
    categories.rows = rows;
    std::uint32_t value_count = 0;
    if (!take(in, categories.missing) || !take(in, value_count) || in.size() / 12 < value_count) return false;
    categories.counts.resize(value_count);
    std::uint64_t accounted = categories.missing;
    for (std::size_t i = 0; i < value_count; ++i) {
        CategoryCount& category = categories.counts[i];
        if (!take_text(in, category.value) || !take(in, category.count) || category.count == 0 ||
            (i > 0 && category.value <= categories.counts[i - 1].value) || !add_within(accounted, category.count)) {
            return false;
        }
    }
    return accounted == rows;
}

}  // namespace

Expected<FeatureStatistics> feature_statistics(std::uint64_t rows, std::vector<std::string> names,
                                               std::vector<std::variant<NumberStatistics, CategoryStatistics>> columns) {
    if (names.size() != columns.size()) return make_usage_error("one name is needed for each column");
    FeatureStatistics statistics;
    statistics.rows = rows;
    // Holds views into the strings of names, which is why the names are moved out only in a second
    // loop, after every check.
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!seen.insert(names[i]).second) return make_usage_error("the column name '" + names[i] + "' is given twice");
        const std::uint64_t column_rows = std::visit([](const auto& held) { return held.rows; }, columns[i]);
        if (column_rows != rows) {
            return make_usage_error("the column '" + names[i] + "' has " + std::to_string(column_rows) +
                                    " rows where the others have " + std::to_string(rows));
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        statistics.columns.push_back({std::move(names[i]), std::move(columns[i])});
    }
    return statistics;
}

// Works on a copy of left, so neither input changes when a later column is refused. Columns are
// paired by position, not looked up by name.
Expected<FeatureStatistics> merge(const FeatureStatistics& left, const FeatureStatistics& right) {
    if (left.columns.size() != right.columns.size()) {
        return make_usage_error("feature statistics of different columns cannot be merged: " +
                                std::to_string(left.columns.size()) + " columns beside " +
                                std::to_string(right.columns.size()));
    }
    FeatureStatistics merged = left;
    // Each column spans as many rows as the whole, so this one check covers the columns' own row
    // totals too.
    if (__builtin_add_overflow(left.rows, right.rows, &merged.rows)) return make_usage_error("more than 2^64 rows");
    for (std::size_t i = 0; i < left.columns.size(); ++i) {
        const FeatureColumn& other = right.columns[i];
        FeatureColumn& column = merged.columns[i];
        if (column.name != other.name || column.statistics.index() != other.statistics.index()) {
            return make_usage_error("feature statistics of different columns cannot be merged: column " +
                                    std::to_string(i + 1) + " is '" + column.name + "' (" +
                                    (column.statistics.index() == 0 ? "numbers" : "categories") + ") beside '" +
                                    other.name + "' (" + (other.statistics.index() == 0 ? "numbers" : "categories") + ")");
        }
        // The equal indices checked above guarantee that std::get finds the same kind in the other
        // column.
        std::visit(
            [&](auto& held) { held.merge(std::get<std::decay_t<decltype(held)>>(other.statistics)); },
            column.statistics);
    }
    return merged;
}

std::string to_bytes(const FeatureStatistics& statistics) {
    std::string out(kFeatureRecordMagic);
    out.push_back(static_cast<char>(kFeatureRecordVersion));
    out.append(3, '\0');
    put(out, statistics.rows);
    put(out, static_cast<std::uint32_t>(statistics.columns.size()));
    for (const FeatureColumn& column : statistics.columns) {
        put_text(out, column.name);
        if (const auto* numbers = std::get_if<NumberStatistics>(&column.statistics)) {
            out.push_back(static_cast<char>(kNumberKind));
            write_numbers(out, *numbers);
        } else {
            out.push_back(static_cast<char>(kCategoryKind));
            write_categories(out, std::get<CategoryStatistics>(column.statistics));
        }
    }
    // The checksum is computed before put appends it, so it covers everything but itself.
    put(out, record_checksum(out));
    return out;
}

Expected<FeatureStatistics> from_bytes(std::string_view record) {
    // The size comes first so that the fixed offsets read here and below exist. The version is
    // tested before the checksum, so a record of another version is reported as not a record
    // rather than as damaged.
    if (record.size() < kHeaderSize + kChecksumSize || record.substr(0, 4) != kFeatureRecordMagic ||
        static_cast<std::uint8_t>(record[4]) != kFeatureRecordVersion) {
        return refusal();
    }
    std::string_view trailer = record.substr(record.size() - kChecksumSize);
    std::string_view in = record.substr(0, record.size() - kChecksumSize);
    std::uint32_t checksum = 0;
    take(trailer, checksum);
    if (checksum != record_checksum(in)) return damaged_record(kFeatureStatisticsName);
    // A matching checksum only shows that the bytes are those written; the contents are still
    // checked from here on.
    if (in[5] != '\0' || in[6] != '\0' || in[7] != '\0') return refusal();
    in.remove_prefix(8);
    FeatureStatistics statistics;
    std::uint32_t column_count = 0;
    if (!take(in, statistics.rows) || !take(in, column_count)) return refusal();
    // Owns copies of the names, as each column's string is moved away at the end of its turn.
    std::set<std::string> names;
    for (std::uint32_t c = 0; c < column_count; ++c) {
        FeatureColumn column;
        std::uint8_t kind = 0;
        if (!take_text(in, column.name) || !names.insert(column.name).second || !take(in, kind)) return refusal();
        // Stays false for an unknown kind, which is then refused like a failed read.
        bool read = false;
        if (kind == kNumberKind) {
            NumberStatistics numbers;
            read = read_numbers(in, statistics.rows, numbers);
            column.statistics = std::move(numbers);
        } else if (kind == kCategoryKind) {
            CategoryStatistics categories;
            read = read_categories(in, statistics.rows, categories);
            column.statistics = std::move(categories);
        }
        if (!read) return refusal();
        statistics.columns.push_back(std::move(column));
    }
    // Bytes left between the last column and the checksum mean the column count doesn't match the
    // contents.
    if (!in.empty()) return refusal();
    return statistics;
}

}  // namespace quorvane::features
