// The distribution of one text or categorical column: the count of each value and of the missing
// cells. Statistics of any two row ranges merge into exactly those of one gather over both.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorvane::features {

struct CategoryCount {
    std::string value;  // UTF-8
    std::uint64_t count;
    bool operator==(const CategoryCount&) const = default;
};

struct CategoryStatistics {
    std::uint64_t rows = 0;
    std::uint64_t missing = 0;
    std::vector<CategoryCount> counts;  // sorted by value (bytewise), counts > 0

    std::uint64_t present() const noexcept { return rows - missing; }
    void merge(const CategoryStatistics& other);
    bool operator==(const CategoryStatistics&) const = default;
};

// A column as codes into `dictionary` (a negative code is a missing cell; the package factorises
// texts into this form). Counted on every core for large columns; the result does not depend on
// the split. A code past the dictionary's end is refused by the caller before this runs.
CategoryStatistics gather_categories(std::span<const std::int64_t> codes, const std::vector<std::string>& dictionary);

}  // namespace quorvane::features
