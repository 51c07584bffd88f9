// The statistics of a window's input columns (numbers or categories, by name), their merge, and
// their record: little-endian, versioned, ending with a CRC-32 of every byte before it, the same on
// every platform. Layout: docs/features.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error_value.hpp"
#include "core/features/category_statistics.hpp"
#include "core/features/number_statistics.hpp"

namespace quorvane::features {

struct FeatureColumn {
    std::string name;
    std::variant<NumberStatistics, CategoryStatistics> statistics;
    bool operator==(const FeatureColumn&) const = default;
};

struct FeatureStatistics {
    std::uint64_t rows = 0;
    std::vector<FeatureColumn> columns;  // in the order gathered; names distinct
    bool operator==(const FeatureStatistics&) const = default;
};

inline constexpr std::string_view kFeatureRecordMagic = "QVFS";
inline constexpr std::uint8_t kFeatureRecordVersion = 1;
inline constexpr std::string_view kFeatureStatisticsName = "feature statistics";

// Statistics of columns of `rows` rows each, named `names` (distinct, one per column).
Expected<FeatureStatistics> feature_statistics(std::uint64_t rows, std::vector<std::string> names,
                                               std::vector<std::variant<NumberStatistics, CategoryStatistics>> columns);

// The statistics of the rows of left followed by those of right: the same columns (names, kinds,
// order) are required.
Expected<FeatureStatistics> merge(const FeatureStatistics& left, const FeatureStatistics& right);

std::string to_bytes(const FeatureStatistics& statistics);
// Refuses bytes that are not a record of this version, or whose checksum or contents do not hold.
Expected<FeatureStatistics> from_bytes(std::string_view record);

}  // namespace quorvane::features
