/*
 * Joins statistics gathered over separate row ranges, each overload handing merge_ranges a
 * callback that folds the right side's fields into the left's. The callbacks combine exact totals,
 * counts and the maximum, and leave the order-dependent float walks alone. Regression sums must be
 * merged before any spread is gathered, because spreads need one common mean.
 */
#include "core/statistics/performance_statistics.hpp"

#include <cstring>
#include <utility>

namespace quorvane {

Expected<RegressionStatistics> merge(RegressionStatistics left, const RegressionStatistics& right) {
    return merge_ranges(std::move(left), right, [](RegressionStatistics& into, const RegressionStatistics& from) {
        into.squared_error.exact.merge(from.squared_error.exact);
        into.absolute_error.exact.merge(from.absolute_error.exact);
        into.truth.exact.merge(from.truth.exact);
        into.log_difference.exact.merge(from.log_difference.exact);
        into.percentage_error.exact.merge(from.percentage_error.exact);
        // The running maximum's own rule: a later value wins only when it is greater.
        if (from.max_error > into.max_error) into.max_error = from.max_error;
    });
}

Expected<RegressionSpread> merge(RegressionSpread left, const RegressionSpread& right) {
    // Squares add up only around one centre: truths 1, 3 around 2 give 2 and truth 5 around 5
    // gives 0, yet around the joint mean 3 the sum is 8. The comparison is bitwise, so 0 and -0
    // differ while identical NaNs match; a side without rows is exempt.
    if (left.range.rows != 0 && right.range.rows != 0 &&
        std::memcmp(&left.mean, &right.mean, sizeof left.mean) != 0) {
        return make_usage_error("spreads around different means cannot be merged");
    }
    return merge_ranges(std::move(left), right, [](RegressionSpread& into, const RegressionSpread& from) {
        into.squares.exact.merge(from.squares.exact);
    });
}

Expected<ClassificationStatistics> merge(ClassificationStatistics left, const ClassificationStatistics& right) {
    return merge_ranges(std::move(left), right,
                        [](ClassificationStatistics& into, const ClassificationStatistics& from) {
                            into.truth.exact.merge(from.truth.exact);
                            into.predicted.exact.merge(from.predicted.exact);
                            // Only gather_logistic_regression adds to this total.
                            into.log_loss.exact.merge(from.log_loss.exact);
                            into.true_positives += from.true_positives;
                            into.true_negatives += from.true_negatives;
                            into.equal += from.equal;
                        });
}

}  // namespace quorvane
