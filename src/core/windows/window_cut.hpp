// Rows cut into windows by key: each row's window ⌊(value − origin) / every⌋ (int64 seconds; keys
// already computed pass as they are with origin 0 and every 1), whether the rows come in window
// order, and when they do not, the rows in window order by a parallel stable counting sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::windows {

// Window k holds the values v with origin + k·every <= v < origin + (k + 1)·every.
struct KeyRule {
    std::int64_t origin = 0;
    std::int64_t every = 1;  // at least 1
};

// ⌊(value − origin) / every⌋ as NumPy's int64 floor division gives it (the difference wrapping
// around as NumPy's does).
std::int64_t window_key(std::int64_t value, const KeyRule& rule) noexcept;

// The rows' lowest and highest key, and whether no key is below the one before it.
struct KeySurvey {
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
    bool in_order = true;
};

// The survey of at least one row.
KeySurvey survey_keys(std::span<const std::int64_t> values, const KeyRule& rule);

// The windows that hold rows, by key ascending: each one's key and the end of its slice of the
// rows in window order.
struct WindowSlices {
    std::vector<std::int64_t> keys;
    std::vector<std::size_t> stops;
};

// The windows of rows in window order (their survey says in_order).
WindowSlices slices_in_order(std::span<const std::int64_t> values, const KeyRule& rule);

// The widest span of keys (highest − lowest + 1) sort_by_window takes: its counts take 8 bytes a
// window (per thread up to kMostCounts counts in all). Wider spans: the caller sorts.
inline constexpr std::uint64_t kMostWindows = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kMostCounts = std::uint64_t{1} << 22;

// Whether sort_by_window takes rows of this survey.
bool sortable(const KeySurvey& survey) noexcept;

// The windows of rows out of order, sortable by their survey, with the rows in window order:
// order[place] is the row at that place (rows of one window keep their order), positions[row] its
// place. Both hold one item per row.
WindowSlices sort_by_window(std::span<const std::int64_t> values, const KeyRule& rule, const KeySurvey& survey,
                            std::span<std::ptrdiff_t> order, std::span<std::ptrdiff_t> positions);

}  // namespace quorvane::windows
