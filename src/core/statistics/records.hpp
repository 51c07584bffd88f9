// Statistics records: the byte form in which gathered statistics leave the native code, travel
// (pickled, between processes or machines) and come back to be merged and finalised. A record is
// little-endian and the same on every platform; it begins with a header naming its kind and rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/columns/label_mode.hpp"
#include "core/error_value.hpp"
#include "core/statistics/bias_statistics.hpp"
#include "core/statistics/performance_statistics.hpp"
#include "core/statistics/record_fields.hpp"

namespace quorvane {

enum class RecordKind : std::uint8_t {
    column_profile = 1,
    data_bias = 2,
    model_bias = 3,
    regression = 4,
    regression_spread = 5,
    classification = 6,
    logistic_regression = 7,
};

// The name users see for a kind, e.g. "regression statistics".
std::string_view record_kind_name(RecordKind kind);

// Regression statistics of one gather carry the spread around their own mean, so a single range
// finalises without a second pass; merged statistics do not.
struct RegressionRecord {
    RegressionStatistics statistics;
    std::optional<RegressionSpread> own_spread;
};

std::string to_record(const ColumnProfile& profile);
std::string to_record(const PreTrainingStatistics& statistics);
std::string to_record(const PostTrainingStatistics& statistics);
std::string to_record(const RegressionRecord& record);
std::string to_record(const RegressionSpread& spread);
std::string to_record(const ClassificationStatistics& statistics, RecordKind kind);

// The kind of a record, or an error when the bytes are not a record of this version.
Expected<RecordKind> record_kind(std::string_view record);

// The rows a record was gathered over, from its header.
Expected<std::uint64_t> record_rows(std::string_view record);

Expected<ColumnProfile> column_profile_from_record(std::string_view record);
Expected<PreTrainingStatistics> pre_training_from_record(std::string_view record);
Expected<PostTrainingStatistics> post_training_from_record(std::string_view record);
Expected<RegressionRecord> regression_from_record(std::string_view record);
Expected<RegressionSpread> regression_spread_from_record(std::string_view record);
Expected<ClassificationStatistics> classification_from_record(std::string_view record, RecordKind kind);

// The named fields of any record, checked as its reader checks them.
Expected<RecordFields> record_fields(std::string_view record);

// Two records of one kind merged into one (left holds the earlier rows).
Expected<std::string> merge_records(std::string_view left, std::string_view right);

}  // namespace quorvane
