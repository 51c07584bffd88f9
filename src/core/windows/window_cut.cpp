/*
 * Turns values into window keys and finds the slice of rows each occupied window holds. The survey
 * decides the route: rows in order go through slices_in_order, which records where the key
 * changes, and others through sort_by_window, provided sortable accepts the survey. That survey
 * must come from the same values and rule, since its lowest key is the base of the count table's
 * indices. Keys are computed afresh in each pass rather than stored.
 */
#include "core/windows/window_cut.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/parallel/parallel.hpp"

namespace quorvane::windows {

namespace {

// Runs part(index, begin, end) over [0, rows) in `parts` parts: for_each_part's own, or one part
// on the caller's thread.
void run_parts(std::size_t parts, std::size_t rows,
               const std::function<void(std::size_t, std::size_t, std::size_t)>& part) {
    // for_each_part chooses its own split, so any other `parts` must equal part_count(rows); a
    // caller that has sized its table for one part must not receive further indices.
    if (parts == 1) {
        part(0, 0, rows);
    } else {
        for_each_part(rows, part);
    }
}

// The window's place among the span of keys from `lowest`.
std::uint64_t offset_of(std::int64_t key, std::int64_t lowest) noexcept {
    // Unsigned subtraction gives the true distance even where the signed one would overflow: key 3
    // from lowest -5 is 8.
    return static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(lowest);
}

}  // namespace

std::int64_t window_key(std::int64_t value, const KeyRule& rule) noexcept {
    const auto difference =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(rule.origin));
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (difference > -kExact && difference < kExact && rule.every < kExact) {
        // Both operands are exact doubles, so the rounded quotient's floor is within one of the
        // true floor, which one step finds: cheaper than an integer division per row.
        auto key = static_cast<std::int64_t>(std::floor(static_cast<double>(difference) / static_cast<double>(rule.every)));
        // The product cannot overflow, as the difference and `every` are both below 2^53 in
        // magnitude.
        const std::int64_t rest = difference - key * rule.every;
        if (rest < 0) {
            --key;
        } else if (rest >= rule.every) {
            ++key;
        }
        return key;
    }
    // Integer division truncates toward zero, so a negative difference with a remainder needs one
    // step down: -7 / 2 gives -3, the floor is -4.
    std::int64_t key = difference / rule.every;
    if (difference % rule.every != 0 && difference < 0) --key;
    return key;
}

KeySurvey survey_keys(std::span<const std::int64_t> values, const KeyRule& rule) {
    struct PartSurvey {
        KeySurvey survey;
        std::int64_t first = 0;
        std::int64_t last = 0;
    };
    std::vector<PartSurvey> parts(part_count(values.size()));
    for_each_part(values.size(), [&](std::size_t index, std::size_t begin, std::size_t end) {
        // Reads the part's first row before the loop, so a part must hold at least one.
        std::int64_t previous = window_key(values[begin], rule);
        PartSurvey part{{previous, previous, true}, previous, previous};
        for (std::size_t row = begin + 1; row < end; ++row) {
            const std::int64_t key = window_key(values[row], rule);
            part.survey.lowest = std::min(part.survey.lowest, key);
            part.survey.highest = std::max(part.survey.highest, key);
            part.survey.in_order &= key >= previous;
            previous = key;
        }
        part.last = previous;
        parts[index] = part;
    });
    KeySurvey survey = parts[0].survey;
    for (std::size_t index = 1; index < parts.size(); ++index) {
        survey.lowest = std::min(survey.lowest, parts[index].survey.lowest);
        survey.highest = std::max(survey.highest, parts[index].survey.highest);
        // Parts can each be in order and still clash where they meet: keys 1, 2 | 1, 3 fail
        // because 2 > 1.
        survey.in_order = survey.in_order && parts[index].survey.in_order && parts[index - 1].last <= parts[index].first;
    }
    return survey;
}

WindowSlices slices_in_order(std::span<const std::int64_t> values, const KeyRule& rule) {
    WindowSlices slices;
    // Also guards values.back() below, which needs a row.
    if (values.empty()) return slices;
    std::vector<WindowSlices> parts(part_count(values.size()));
    for_each_part(values.size(), [&](std::size_t index, std::size_t begin, std::size_t end) {
        // The windows that end in this part, before its last row's.
        WindowSlices& part = parts[index];
        // Starting from the row before the part lets a change right at the boundary be recorded
        // once, by the later part. Keys 5, 5 | 7, 7, 9 give nothing from the first part, (5, stop
        // 2) and (7, stop 4) from the second, and (9, stop 5) after the join.
        std::int64_t previous = window_key(values[begin == 0 ? 0 : begin - 1], rule);
        for (std::size_t row = begin; row < end; ++row) {
            const std::int64_t key = window_key(values[row], rule);
            if (key != previous) {
                part.keys.push_back(previous);
                part.stops.push_back(row);
            }
            previous = key;
        }
    });
    for (const WindowSlices& part : parts) {
        slices.keys.insert(slices.keys.end(), part.keys.begin(), part.keys.end());
        slices.stops.insert(slices.stops.end(), part.stops.begin(), part.stops.end());
    }
    // No key change follows the last window, so it is closed here.
    slices.keys.push_back(window_key(values.back(), rule));
    slices.stops.push_back(values.size());
    return slices;
}

// Compares the distance before adding 1, so a span covering the whole int64 range cannot wrap to 0
// and pass.
bool sortable(const KeySurvey& survey) noexcept { return offset_of(survey.highest, survey.lowest) < kMostWindows; }

WindowSlices sort_by_window(std::span<const std::int64_t> values, const KeyRule& rule, const KeySurvey& survey,
                            std::span<std::ptrdiff_t> order, std::span<std::ptrdiff_t> positions) {
    const std::size_t rows = values.size();
    const std::size_t span = offset_of(survey.highest, survey.lowest) + 1;
    // Each part counts its rows per window, then writes them from its own place in each window:
    // the parts' rows of a window follow each other in part order, as the rows do.
    std::size_t parts = part_count(rows);
    // 8 parts over 1,000,000 windows would need 8,000,000 counts, above the limit of 4,194,304, so
    // one part does the work. A sortable span fits the limit with one part.
    if (parts * span > kMostCounts) parts = 1;
    std::vector<std::size_t> places(parts * span, 0);
    run_parts(parts, rows, [&](std::size_t index, std::size_t begin, std::size_t end) {
        std::size_t* counts = places.data() + index * span;
        for (std::size_t row = begin; row < end; ++row) ++counts[offset_of(window_key(values[row], rule), survey.lowest)];
    });
    WindowSlices slices;
    std::size_t place = 0;
    // Replaces each count by the first place that part fills in that window. Counts of 2 and 1 in
    // window 0, then 0 and 3 in window 1, become places 0 and 2, then 3 and 3, with stops 3 and 6.
    for (std::size_t window = 0; window < span; ++window) {
        const std::size_t start = place;
        for (std::size_t index = 0; index < parts; ++index) {
            const std::size_t count = places[index * span + window];
            places[index * span + window] = place;
            place += count;
        }
        // Windows without rows get no slice.
        if (place > start) {
            slices.keys.push_back(survey.lowest + static_cast<std::int64_t>(window));
            slices.stops.push_back(place);
        }
    }
    // Must split the rows exactly as the counting pass did, or a part would run past the places
    // reserved for it.
    run_parts(parts, rows, [&](std::size_t index, std::size_t begin, std::size_t end) {
        std::size_t* next = places.data() + index * span;
        for (std::size_t row = begin; row < end; ++row) {
            // Taking the next place in row order keeps the sort stable, and no two rows get the
            // same place, so `order` and `positions` are inverse permutations written without
            // locks.
            const std::size_t at = next[offset_of(window_key(values[row], rule), survey.lowest)]++;
            order[at] = static_cast<std::ptrdiff_t>(row);
            positions[row] = static_cast<std::ptrdiff_t>(at);
        }
    });
    return slices;
}

}  // namespace quorvane::windows
