// RowRange: what every statistics record knows about the rows it was gathered over, and the rule
// by which two records of consecutive row ranges merge.
#pragma once

#include <cstdint>

#include "core/error_value.hpp"
#include "core/statistics/float_total.hpp"

namespace quorvane {

struct RowRange {
    std::uint64_t rows = 0;
    bool walk_covers_rows = false;  // the float walks were taken over exactly these rows, in order
    bool exact_kept = false;        // the exact sums are present

    static RowRange gathered(std::uint64_t rows, Totals kept) noexcept {
        return {rows, keeps_walk(kept), keeps_exact(kept)};
    }

    float total(const FloatTotal& sum) const noexcept { return sum.value(walk_covers_rows, rows); }
};

// Merges `right` (the later rows) into `left`. An empty side changes nothing, so the other side
// keeps its walk; otherwise only exact sums combine, and merge_fields(left, right) adds the rest.
// GCC 12 warns, wrongly, that a moved statistics' optional nested statistics may be uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class Statistics, class MergeFields>
Expected<Statistics> merge_ranges(Statistics left, const Statistics& right, MergeFields merge_fields) {
    if (right.range.rows == 0) return left;
    if (left.range.rows == 0) return right;
    if (!left.range.exact_kept || !right.range.exact_kept) {
        return make_usage_error("statistics gathered without exact totals cannot be merged");
    }
    std::uint64_t rows = 0;
    // Counts of real rows cannot reach 2^64; a forged record's can, and must not wrap.
    if (__builtin_add_overflow(left.range.rows, right.range.rows, &rows)) {
        return make_usage_error("the merged statistics would count more than 2^64 rows");
    }
    merge_fields(left, right);
    left.range.rows = rows;
    left.range.walk_covers_rows = false;
    return left;
}
#pragma GCC diagnostic pop

}  // namespace quorvane
