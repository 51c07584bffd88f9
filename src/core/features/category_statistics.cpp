/*
 * Turns a column of dictionary codes into counts per value, and merges two such results.
 * gather_categories counts into one dense array per part, adds the arrays slot by slot, then
 * passes through an ordered map that sorts the values and joins repeated ones. merge depends on
 * that sorted, duplicate-free order and keeps it.
 */
#include "core/features/category_statistics.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "core/parallel/parallel.hpp"

namespace quorvane::features {

namespace {

// Above this many dictionary entries a column is counted on one thread: per-thread dense counts
// would cost more memory than the rows.
constexpr std::size_t kParallelDictionary = std::size_t{1} << 16;

}  // namespace

// Merges both sorted lists in one pass: {a:2, c:1} with {b:4, c:3} gives {a:2, b:4, c:4}.
void CategoryStatistics::merge(const CategoryStatistics& other) {
    rows += other.rows;
    missing += other.missing;
    std::vector<CategoryCount> merged;
    merged.reserve(std::max(counts.size(), other.counts.size()));
    auto l = counts.begin();
    auto r = other.counts.begin();
    while (l != counts.end() || r != other.counts.end()) {
        // The end checks come first so that neither iterator is dereferenced past its list.
        if (r == other.counts.end() || (l != counts.end() && l->value < r->value)) {
            merged.push_back(*l++);
        } else if (l == counts.end() || r->value < l->value) {
            merged.push_back(*r++);
        } else {
            merged.push_back({l->value, l->count + r->count});
            ++l;
            ++r;
        }
    }
    counts = std::move(merged);
}

CategoryStatistics gather_categories(std::span<const std::int64_t> codes, const std::vector<std::string>& dictionary) {
    const std::size_t entries = dictionary.size();
    // Slot `entries` counts the missing cells.
    const std::size_t parts = entries <= kParallelDictionary ? part_count(codes.size()) : 1;
    std::vector<std::vector<std::uint64_t>> part_counts(parts);
    const auto count_part = [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::vector<std::uint64_t>& slots = part_counts[part];
        // Each part writes only its own vector, so the parts need no locking.
        slots.assign(entries + 1, 0);
        for (std::size_t i = begin; i < end; ++i) {
            const std::int64_t code = codes[i];
            // No upper bound is checked here: a code must be below `entries`.
            ++slots[code < 0 ? entries : static_cast<std::size_t>(code)];
        }
    };
    if (parts == 1) {
        count_part(0, 0, codes.size());
    } else {
        for_each_part(codes.size(), count_part);
    }
    std::vector<std::uint64_t> slots(entries + 1, 0);
    for (const auto& part : part_counts) {
        // Bounded by part.size() so that a part left empty adds nothing.
        for (std::size_t i = 0; i < part.size(); ++i) slots[i] += part[i];
    }
    CategoryStatistics statistics;
    statistics.rows = codes.size();
    statistics.missing = slots[entries];
    // A dictionary may name a value twice (chunks of an Arrow column): such counts add up.
    std::map<std::string_view, std::uint64_t> by_value;
    for (std::size_t i = 0; i < entries; ++i) {
        // Skipping empty slots keeps every listed count above zero.
        if (slots[i] != 0) by_value[dictionary[i]] += slots[i];
    }
    statistics.counts.reserve(by_value.size());
    for (const auto& [value, count] : by_value) statistics.counts.push_back({std::string(value), count});
    return statistics;
}

}  // namespace quorvane::features
