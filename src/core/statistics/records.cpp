#include "core/statistics/records.hpp"

#include <array>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

namespace quorvane {

namespace {

constexpr std::string_view kMagic = "QVST";
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderSize = 16;  // magic, version, kind, flags, reserved, rows

class Writer {
public:
    Writer(RecordKind kind, const RowRange& range) {
        out_.append(kMagic);
        out_.push_back(static_cast<char>(kVersion));
        out_.push_back(static_cast<char>(kind));
        out_.push_back(static_cast<char>((range.walk_covers_rows ? 1 : 0) | (range.exact_kept ? 2 : 0)));
        out_.push_back('\0');
        u64(range.rows);
    }
    void u8(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    void u64(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
    }
    void i32(std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((bits >> (8 * i)) & 0xffu));
    }
    void f32(float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        i32(static_cast<std::int32_t>(bits));
    }
    void total(const FloatTotal& sum) {
        f32(sum.walk);
        sum.exact.write_to(out_);
    }
    std::string finish() { return std::move(out_); }

private:
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view record) : in_(record) {}

    bool header(RecordKind kind, RowRange& range) {
        if (in_.size() < kHeaderSize || in_.substr(0, 4) != kMagic || static_cast<std::uint8_t>(in_[4]) != kVersion ||
            static_cast<RecordKind>(in_[5]) != kind) {
            return false;
        }
        const auto flags = static_cast<std::uint8_t>(in_[6]);
        in_.remove_prefix(8);
        range.walk_covers_rows = (flags & 1u) != 0;
        range.exact_kept = (flags & 2u) != 0;
        return u64(range.rows);
    }
    bool u8(std::uint8_t& value) {
        if (in_.empty()) return fail();
        value = static_cast<std::uint8_t>(in_[0]);
        in_.remove_prefix(1);
        return true;
    }
    bool u64(std::uint64_t& value) {
        if (in_.size() < 8) return fail();
        value = 0;
        for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<unsigned char>(in_[i])} << (8 * i);
        in_.remove_prefix(8);
        return true;
    }
    bool i32(std::int32_t& value) {
        if (in_.size() < 4) return fail();
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) bits |= std::uint32_t{static_cast<unsigned char>(in_[i])} << (8 * i);
        value = static_cast<std::int32_t>(bits);
        in_.remove_prefix(4);
        return true;
    }
    bool f32(float& value) {
        std::int32_t bits = 0;
        if (!i32(bits)) return false;
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
    bool mode(LabelMode& value) {
        std::uint8_t raw = 0;
        if (!u8(raw) || raw > static_cast<std::uint8_t>(LabelMode::threshold)) return fail();
        value = static_cast<LabelMode>(raw);
        return true;
    }
    bool total(FloatTotal& sum) { return f32(sum.walk) && (sum.exact.read_from(in_) || fail()); }
    bool done() const { return ok_ && in_.empty(); }

private:
    bool fail() { return ok_ = false; }
    std::string_view in_;
    bool ok_ = true;
};

ErrorValue not_a_record(RecordKind kind) {
    return make_usage_error("not a record of " + std::string(record_kind_name(kind)) + " of this version");
}

void write_confusion(Writer& writer, const ConfusionCounts& counts) {
    writer.u64(counts.true_positives);
    writer.u64(counts.false_positives);
    writer.u64(counts.false_negatives);
    writer.u64(counts.true_negatives);
}

bool read_confusion(Reader& reader, ConfusionCounts& counts) {
    return reader.u64(counts.true_positives) && reader.u64(counts.false_positives) &&
           reader.u64(counts.false_negatives) && reader.u64(counts.true_negatives);
}

// The parts' sum, or nothing when it would wrap past 2^64 (a forged record's counts can).
std::optional<std::uint64_t> checked_sum(std::initializer_list<std::uint64_t> parts) noexcept {
    std::uint64_t sum = 0;
    for (const std::uint64_t part : parts) {
        if (__builtin_add_overflow(sum, part, &sum)) return std::nullopt;
    }
    return sum;
}

// Whether a record's counts add up to its rows exactly (or to at most its rows).
bool sums_to(std::uint64_t rows, std::initializer_list<std::uint64_t> parts) noexcept {
    const auto sum = checked_sum(parts);
    return sum && *sum == rows;
}
bool counts_within(std::uint64_t rows, std::initializer_list<std::uint64_t> parts) noexcept {
    const auto sum = checked_sum(parts);
    return sum && *sum <= rows;
}

template <class Statistics>
Expected<std::string> merged_record(Expected<Statistics> left, Expected<Statistics> right) {
    if (!left) return std::move(left).error();
    if (!right) return std::move(right).error();
    auto merged = merge(std::move(*left), *right);
    if (!merged) return std::move(merged).error();
    return to_record(*merged);
}

}  // namespace

std::string_view record_kind_name(RecordKind kind) {
    switch (kind) {
        case RecordKind::column_profile: return "a column profile";
        case RecordKind::data_bias: return "data bias statistics";
        case RecordKind::model_bias: return "model bias statistics";
        case RecordKind::regression: return "regression statistics";
        case RecordKind::regression_spread: return "a regression spread";
        case RecordKind::classification: return "classification statistics";
        case RecordKind::logistic_regression: return "logistic regression statistics";
    }
    return "statistics";
}

std::string to_record(const ColumnProfile& profile) {
    Writer writer(RecordKind::column_profile, RowRange{});
    writer.u8(static_cast<std::uint8_t>(profile.kind));
    writer.u8(profile.distinct);
    writer.i32(profile.first);
    writer.i32(profile.second);
    return writer.finish();
}

std::string to_record(const PreTrainingStatistics& statistics) {
    Writer writer(RecordKind::data_bias, statistics.range);
    writer.u8(static_cast<std::uint8_t>(statistics.feature_mode));
    writer.u8(static_cast<std::uint8_t>(statistics.ground_truth_mode));
    writer.u64(statistics.facet_a.rows);
    writer.u64(statistics.facet_a.positives);
    writer.u64(statistics.facet_d.rows);
    writer.u64(statistics.facet_d.positives);
    return writer.finish();
}

std::string to_record(const PostTrainingStatistics& statistics) {
    Writer writer(RecordKind::model_bias, statistics.range);
    writer.u8(static_cast<std::uint8_t>(statistics.feature_mode));
    writer.u8(static_cast<std::uint8_t>(statistics.ground_truth_mode));
    writer.u8(static_cast<std::uint8_t>(statistics.prediction_mode));
    write_confusion(writer, statistics.facet_a);
    write_confusion(writer, statistics.facet_d);
    writer.f32(statistics.benefit_walk);
    writer.f32(statistics.entropy_spread_walk);
    return writer.finish();
}

std::string to_record(const RegressionRecord& record) {
    const RegressionStatistics& statistics = record.statistics;
    Writer writer(RecordKind::regression, statistics.range);
    writer.total(statistics.squared_error);
    writer.total(statistics.absolute_error);
    writer.total(statistics.truth);
    writer.total(statistics.log_difference);
    writer.total(statistics.percentage_error);
    writer.f32(statistics.max_error);
    writer.u8(record.own_spread ? 1 : 0);
    if (record.own_spread) {
        writer.f32(record.own_spread->mean);
        writer.total(record.own_spread->squares);
    }
    return writer.finish();
}

std::string to_record(const RegressionSpread& spread) {
    Writer writer(RecordKind::regression_spread, spread.range);
    writer.f32(spread.mean);
    writer.total(spread.squares);
    return writer.finish();
}

std::string to_record(const ClassificationStatistics& statistics, RecordKind kind) {
    Writer writer(kind, statistics.range);
    writer.total(statistics.truth);
    writer.total(statistics.predicted);
    writer.u64(statistics.true_positives);
    writer.u64(statistics.true_negatives);
    writer.u64(statistics.equal);
    writer.total(statistics.log_loss);
    return writer.finish();
}

Expected<RecordKind> record_kind(std::string_view record) {
    if (record.size() < kHeaderSize || record.substr(0, 4) != kMagic || static_cast<std::uint8_t>(record[4]) != kVersion) {
        return make_usage_error("not a statistics record of this version");
    }
    const auto kind = static_cast<std::uint8_t>(record[5]);
    if (kind < 1 || kind > 7) return make_usage_error("not a statistics record of this version");
    return static_cast<RecordKind>(kind);
}

Expected<std::uint64_t> record_rows(std::string_view record) {
    auto kind = record_kind(record);
    if (!kind) return std::move(kind).error();
    Reader reader(record);
    RowRange range;
    if (!reader.header(*kind, range)) return not_a_record(*kind);
    return range.rows;
}

Expected<ColumnProfile> column_profile_from_record(std::string_view record) {
    Reader reader(record);
    RowRange range;
    ColumnProfile profile;
    std::uint8_t kind = 0;
    if (!reader.header(RecordKind::column_profile, range) || !reader.u8(kind) || !reader.u8(profile.distinct) ||
        !reader.i32(profile.first) || !reader.i32(profile.second) || !reader.done() ||
        kind > static_cast<std::uint8_t>(ElementKind::text) || profile.distinct > 3) {
        return not_a_record(RecordKind::column_profile);
    }
    profile.kind = static_cast<ElementKind>(kind);
    return profile;
}

Expected<PreTrainingStatistics> pre_training_from_record(std::string_view record) {
    Reader reader(record);
    PreTrainingStatistics statistics;
    if (!reader.header(RecordKind::data_bias, statistics.range) || !reader.mode(statistics.feature_mode) ||
        !reader.mode(statistics.ground_truth_mode) || !reader.u64(statistics.facet_a.rows) ||
        !reader.u64(statistics.facet_a.positives) || !reader.u64(statistics.facet_d.rows) ||
        !reader.u64(statistics.facet_d.positives) || !reader.done() ||
        !sums_to(statistics.range.rows, {statistics.facet_a.rows, statistics.facet_d.rows}) ||
        statistics.facet_a.positives > statistics.facet_a.rows || statistics.facet_d.positives > statistics.facet_d.rows) {
        return not_a_record(RecordKind::data_bias);
    }
    return statistics;
}

Expected<PostTrainingStatistics> post_training_from_record(std::string_view record) {
    Reader reader(record);
    PostTrainingStatistics statistics;
    if (!reader.header(RecordKind::model_bias, statistics.range) || !reader.mode(statistics.feature_mode) ||
        !reader.mode(statistics.ground_truth_mode) || !reader.mode(statistics.prediction_mode) ||
        !read_confusion(reader, statistics.facet_a) || !read_confusion(reader, statistics.facet_d) ||
        !reader.f32(statistics.benefit_walk) || !reader.f32(statistics.entropy_spread_walk) || !reader.done() ||
        !sums_to(statistics.range.rows, {statistics.facet_a.true_positives, statistics.facet_a.false_positives,
                                         statistics.facet_a.false_negatives, statistics.facet_a.true_negatives,
                                         statistics.facet_d.true_positives, statistics.facet_d.false_positives,
                                         statistics.facet_d.false_negatives, statistics.facet_d.true_negatives})) {
        return not_a_record(RecordKind::model_bias);
    }
    return statistics;
}

Expected<RegressionRecord> regression_from_record(std::string_view record) {
    Reader reader(record);
    RegressionRecord result;
    RegressionStatistics& statistics = result.statistics;
    std::uint8_t has_spread = 0;
    bool ok = reader.header(RecordKind::regression, statistics.range) && reader.total(statistics.squared_error) &&
              reader.total(statistics.absolute_error) && reader.total(statistics.truth) &&
              reader.total(statistics.log_difference) && reader.total(statistics.percentage_error) &&
              reader.f32(statistics.max_error) && reader.u8(has_spread) && has_spread <= 1;
    if (ok && has_spread == 1) {
        RegressionSpread spread;
        spread.range = statistics.range;
        ok = reader.f32(spread.mean) && reader.total(spread.squares);
        result.own_spread = spread;
    }
    if (!ok || !reader.done()) return not_a_record(RecordKind::regression);
    return result;
}

Expected<RegressionSpread> regression_spread_from_record(std::string_view record) {
    Reader reader(record);
    RegressionSpread spread;
    if (!reader.header(RecordKind::regression_spread, spread.range) || !reader.f32(spread.mean) ||
        !reader.total(spread.squares) || !reader.done()) {
        return not_a_record(RecordKind::regression_spread);
    }
    return spread;
}

Expected<ClassificationStatistics> classification_from_record(std::string_view record, RecordKind kind) {
    Reader reader(record);
    ClassificationStatistics statistics;
    if (!reader.header(kind, statistics.range) || !reader.total(statistics.truth) ||
        !reader.total(statistics.predicted) || !reader.u64(statistics.true_positives) ||
        !reader.u64(statistics.true_negatives) || !reader.u64(statistics.equal) || !reader.total(statistics.log_loss) ||
        !reader.done() || statistics.equal > statistics.range.rows ||
        !counts_within(statistics.range.rows, {statistics.true_positives, statistics.true_negatives})) {
        return not_a_record(kind);
    }
    return statistics;
}

Expected<std::string> merge_records(std::string_view left, std::string_view right) {
    auto left_kind = record_kind(left);
    if (!left_kind) return std::move(left_kind).error();
    auto right_kind = record_kind(right);
    if (!right_kind) return std::move(right_kind).error();
    if (*left_kind != *right_kind) {
        return make_usage_error("cannot merge " + std::string(record_kind_name(*left_kind)) + " with " +
                          std::string(record_kind_name(*right_kind)));
    }
    switch (*left_kind) {
        case RecordKind::column_profile:
            return merged_record(column_profile_from_record(left), column_profile_from_record(right));
        case RecordKind::data_bias:
            return merged_record(pre_training_from_record(left), pre_training_from_record(right));
        case RecordKind::model_bias:
            return merged_record(post_training_from_record(left), post_training_from_record(right));
        case RecordKind::regression: {
            auto a = regression_from_record(left);
            if (!a) return std::move(a).error();
            auto b = regression_from_record(right);
            if (!b) return std::move(b).error();
            // An empty side keeps the other's own spread; a real merge needs a second pass.
            if (b->statistics.range.rows == 0) return to_record(*a);
            if (a->statistics.range.rows == 0) return to_record(*b);
            auto merged = merge(std::move(a->statistics), b->statistics);
            if (!merged) return std::move(merged).error();
            return to_record(RegressionRecord{*merged, std::nullopt});
        }
        case RecordKind::regression_spread:
            return merged_record(regression_spread_from_record(left), regression_spread_from_record(right));
        case RecordKind::classification:
        case RecordKind::logistic_regression: {
            const RecordKind kind = *left_kind;
            auto a = classification_from_record(left, kind);
            if (!a) return std::move(a).error();
            auto b = classification_from_record(right, kind);
            if (!b) return std::move(b).error();
            auto merged = merge(std::move(*a), *b);
            if (!merged) return std::move(merged).error();
            return to_record(*merged, kind);
        }
    }
    return make_usage_error("not a statistics record of this version");
}

namespace {

void add_modes(RecordFields& fields, std::initializer_list<std::pair<std::string_view, LabelMode>> modes) {
    for (const auto& [name, mode] : modes) fields.push_back({name, label_mode_name(mode)});
}

}  // namespace

Expected<RecordFields> record_fields(std::string_view record) {
    auto kind = record_kind(record);
    if (!kind) return std::move(kind).error();
    RecordFields fields;
    switch (*kind) {
        case RecordKind::column_profile: {
            auto profile = column_profile_from_record(record);
            if (!profile) return std::move(profile).error();
            fields.push_back({"rows", std::uint64_t{0}});
            return fields;
        }
        case RecordKind::data_bias: {
            auto statistics = pre_training_from_record(record);
            if (!statistics) return std::move(statistics).error();
            fields.push_back({"rows", statistics->range.rows});
            add_modes(fields, {{"feature_mode", statistics->feature_mode},
                               {"ground_truth_mode", statistics->ground_truth_mode}});
            fields.push_back({"facet_a_rows", statistics->facet_a.rows});
            fields.push_back({"facet_a_positives", statistics->facet_a.positives});
            fields.push_back({"facet_d_rows", statistics->facet_d.rows});
            fields.push_back({"facet_d_positives", statistics->facet_d.positives});
            return fields;
        }
        case RecordKind::model_bias: {
            auto statistics = post_training_from_record(record);
            if (!statistics) return std::move(statistics).error();
            fields.push_back({"rows", statistics->range.rows});
            add_modes(fields, {{"feature_mode", statistics->feature_mode},
                               {"ground_truth_mode", statistics->ground_truth_mode},
                               {"prediction_mode", statistics->prediction_mode}});
            fields.push_back({"facet_a_true_positives", statistics->facet_a.true_positives});
            fields.push_back({"facet_a_false_positives", statistics->facet_a.false_positives});
            fields.push_back({"facet_a_false_negatives", statistics->facet_a.false_negatives});
            fields.push_back({"facet_a_true_negatives", statistics->facet_a.true_negatives});
            fields.push_back({"facet_d_true_positives", statistics->facet_d.true_positives});
            fields.push_back({"facet_d_false_positives", statistics->facet_d.false_positives});
            fields.push_back({"facet_d_false_negatives", statistics->facet_d.false_negatives});
            fields.push_back({"facet_d_true_negatives", statistics->facet_d.true_negatives});
            return fields;
        }
        case RecordKind::regression: {
            auto read = regression_from_record(record);
            if (!read) return std::move(read).error();
            const RegressionStatistics& statistics = read->statistics;
            const RowRange& range = statistics.range;
            fields.push_back({"rows", range.rows});
            fields.push_back({"squared_error", range.total(statistics.squared_error)});
            fields.push_back({"absolute_error", range.total(statistics.absolute_error)});
            fields.push_back({"truth", range.total(statistics.truth)});
            fields.push_back({"log_difference", range.total(statistics.log_difference)});
            fields.push_back({"percentage_error", range.total(statistics.percentage_error)});
            fields.push_back({"max_error", statistics.max_error});
            return fields;
        }
        case RecordKind::regression_spread: {
            auto spread = regression_spread_from_record(record);
            if (!spread) return std::move(spread).error();
            fields.push_back({"rows", spread->range.rows});
            fields.push_back({"mean", spread->mean});
            fields.push_back({"squares", spread->range.total(spread->squares)});
            return fields;
        }
        case RecordKind::classification:
        case RecordKind::logistic_regression: {
            auto statistics = classification_from_record(record, *kind);
            if (!statistics) return std::move(statistics).error();
            const RowRange& range = statistics->range;
            fields.push_back({"rows", range.rows});
            fields.push_back({"true_positives", statistics->true_positives});
            fields.push_back({"true_negatives", statistics->true_negatives});
            fields.push_back({"equal", statistics->equal});
            fields.push_back({"truth", range.total(statistics->truth)});
            fields.push_back({"predicted", range.total(statistics->predicted)});
            if (*kind == RecordKind::logistic_regression) {
                fields.push_back({"log_loss", range.total(statistics->log_loss)});
            }
            return fields;
        }
    }
    return make_usage_error("not a statistics record of this version");
}

}  // namespace quorvane
