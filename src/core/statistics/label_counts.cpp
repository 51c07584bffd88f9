#include "core/statistics/label_counts.hpp"

#include "core/parallel/parallel.hpp"
#include "core/statistics/sampling_groups.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace quorvane {

namespace {

// Label sums over a block fit 32 bits, which lets the compiler vectorise the count loops.
constexpr std::size_t kCountBlock = std::size_t{1} << 20;

}  // namespace

EntropyWalk walk_entropy(Labels feature, Labels ground_truth, Labels prediction, std::uint64_t benefit_sum,
                         std::uint64_t facet_a_rows, const std::vector<std::uint64_t>& facet_a_rows_before) {
    EntropyWalk walk;
    const std::size_t rows = feature.size();
    // Each row's benefit, facet a's rows first and facet d's after, in row order: the walks below
    // are then plain sequential sums. Each part of the rows (as the counts were split) writes its
    // own slots, found from the facet a rows of the parts before it. The compaction writes every
    // row unconditionally and advances by the facet, so it has no branch that random facets would
    // mispredict.
    std::vector<std::uint8_t> ordered(rows);
    for_each_part(rows, [&](std::size_t index, std::size_t begin, std::size_t end) {
        // Local pointers: the byte stores below could alias the spans' own fields otherwise.
        const std::int16_t* const facets = feature.data();
        const std::int16_t* const truths = ground_truth.data();
        const std::int16_t* const predictions = prediction.data();
        std::uint8_t* const out = ordered.data();
        std::size_t in_a = facet_a_rows_before[index];
        std::size_t in_d = facet_a_rows + (begin - facet_a_rows_before[index]);
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t a = facets[i] == 1;
            // the slot by arithmetic, not a choice, so there is no branch to mispredict
            out[in_d + (in_a - in_d) * a] = benefit_of(predictions[i], truths[i]);
            in_a += a;
            in_d += 1 - a;
        }
    });
    // While the total stays within 2^24 every partial sum is an exact integer: the walk's result is
    // the integer total.
    if (benefit_sum <= kWalkedRows) {
        walk.benefits = static_cast<float>(benefit_sum);
    } else {
        for (std::size_t i = 0; i < rows; ++i) walk.benefits += static_cast<float>(ordered[i]);
    }
    const float mean = walk.benefits / static_cast<float>(rows);
    // The three possible terms (b / mean)^2 - 1.
    std::array<float, 3> terms{};
    for (std::size_t b = 0; b < 3; ++b) {
        const float ratio = static_cast<float>(b) / mean;
        terms[b] = ratio * ratio - 1.0f;
    }
    for (std::size_t i = 0; i < rows; ++i) walk.spread += terms[ordered[i]];
    return walk;
}

namespace {

LabelSums sum_pre_training(Labels feature, Labels truth, std::size_t begin, std::size_t end) {
    LabelSums sums;
    for (std::size_t start = begin; start < end; start += kCountBlock) {
        const std::size_t stop = std::min(end, start + kCountBlock);
        std::uint32_t a = 0, t = 0, at = 0;
        for (std::size_t i = start; i < stop; ++i) {
            const std::uint32_t fa = feature[i] == 1;
            const std::uint32_t ft = truth[i] == 1;
            a += fa;
            t += ft;
            at += fa & ft;
        }
        sums.a += a, sums.t += t, sums.at += at;
    }
    return sums;
}

LabelSums sum_post_training(Labels feature, Labels truth, Labels prediction, std::size_t begin, std::size_t end) {
    LabelSums sums;
    for (std::size_t start = begin; start < end; start += kCountBlock) {
        const std::size_t stop = std::min(end, start + kCountBlock);
        std::uint32_t a = 0, p = 0, t = 0, ap = 0, at = 0, pt = 0, apt = 0;
        for (std::size_t i = start; i < stop; ++i) {
            const std::uint32_t fa = feature[i] == 1;
            const std::uint32_t fp = prediction[i] == 1;
            const std::uint32_t ft = truth[i] == 1;
            a += fa;
            p += fp;
            t += ft;
            ap += fa & fp;
            at += fa & ft;
            pt += fp & ft;
            apt += fa & fp & ft;
        }
        sums.a += a, sums.p += p, sums.t += t, sums.ap += ap, sums.at += at, sums.pt += pt, sums.apt += apt;
    }
    return sums;
}

// Each part's sums (a part per thread), and their total.
template <class SumPart>
std::vector<LabelSums> sums_by_part(std::size_t rows, SumPart sum_part) {
    std::vector<LabelSums> parts(part_count(rows));
    for_each_part(rows, [&](std::size_t index, std::size_t begin, std::size_t end) {
        parts[index] = sum_part(begin, end);
    });
    return parts;
}

}  // namespace

std::vector<LabelCells> count_cells_by_group(Labels feature, Labels ground_truth, Labels prediction,
                                             std::uint64_t first_row) {
    std::vector<LabelCells> cells(kSamplingGroups);
    const std::int16_t* const facets = feature.data();
    const std::int16_t* const truths = ground_truth.data();
    const std::int16_t* const predictions = prediction.empty() ? nullptr : prediction.data();
    GroupCursor group_of;
    for (std::size_t i = 0; i < feature.size(); ++i) {
        const unsigned p = predictions != nullptr && predictions[i] == 1;
        const unsigned cell = 4u * (facets[i] == 1) + 2u * p + (truths[i] == 1);
        ++cells[group_of(first_row + i)][cell];
    }
    return cells;
}

LabelSums sums_of(const LabelCells& cells) noexcept {
    LabelSums sums;
    for (unsigned cell = 0; cell < cells.size(); ++cell) {
        const std::uint64_t count = cells[cell];
        const bool a = (cell & 4u) != 0, p = (cell & 2u) != 0, t = (cell & 1u) != 0;
        sums.a += a * count, sums.p += p * count, sums.t += t * count;
        sums.ap += (a && p) * count, sums.at += (a && t) * count, sums.pt += (p && t) * count;
        sums.apt += (a && p && t) * count;
    }
    return sums;
}

std::uint64_t rows_of(const LabelCells& cells) noexcept {
    std::uint64_t rows = 0;
    for (const std::uint64_t count : cells) rows += count;
    return rows;
}

LabelSums total_of(const std::vector<LabelSums>& parts) {
    LabelSums total;
    for (const LabelSums& part : parts) total.add(part);
    return total;
}

std::vector<LabelSums> count_labels_by_part(Labels feature, Labels ground_truth) {
    return sums_by_part(feature.size(), [&](std::size_t begin, std::size_t end) {
        return sum_pre_training(feature, ground_truth, begin, end);
    });
}

std::vector<LabelSums> count_labels_by_part(Labels feature, Labels ground_truth, Labels prediction) {
    return sums_by_part(feature.size(), [&](std::size_t begin, std::size_t end) {
        return sum_post_training(feature, ground_truth, prediction, begin, end);
    });
}

}  // namespace quorvane
