// What the two bias families count label vectors with: label sums of the rows a part per thread,
// and the entropy index's float walks. Facet a is the rows whose feature label is 1, facet d every
// other row.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/statistics/float_total.hpp"

namespace quorvane {

using Labels = std::span<const std::int16_t>;

// Label sums of a range of rows: the feature's ones, the truth's, the prediction's, and their
// pairwise and threefold products (the prediction's stay 0 before training).
struct LabelSums {
    std::uint64_t a = 0, t = 0, p = 0, at = 0, ap = 0, pt = 0, apt = 0;

    void add(const LabelSums& other) noexcept {
        a += other.a, t += other.t, p += other.p, at += other.at, ap += other.ap, pt += other.pt, apt += other.apt;
    }
};

// Each part's sums (the parts as parallel.hpp splits the rows); the vectors have equal lengths.
std::vector<LabelSums> count_labels_by_part(Labels feature, Labels ground_truth);
std::vector<LabelSums> count_labels_by_part(Labels feature, Labels ground_truth, Labels prediction);
LabelSums total_of(const std::vector<LabelSums>& parts);

// Rows by their (feature, prediction, truth) labels: cell 4f + 2p + t, a label counting when it is 1.
using LabelCells = std::array<std::uint64_t, 8>;

// Each sampling group's cells, `first_row` being the position of the first row in the whole data.
// An empty `prediction` counts as all 0 (before training).
std::vector<LabelCells> count_cells_by_group(Labels feature, Labels ground_truth, Labels prediction,
                                             std::uint64_t first_row);

// The label sums of the rows the cells count, and their number.
LabelSums sums_of(const LabelCells& cells) noexcept;
std::uint64_t rows_of(const LabelCells& cells) noexcept;

// The entropy index's float walks over facet a's rows, then facet d's: the benefit total and
// S = sum ((b / mean)^2 - 1), b = 0 for p 0 and t 1, 1 for p 1 and t 1, 2 otherwise.
struct EntropyWalk {
    float benefits = 0.0f;
    float spread = 0.0f;
};

// A row's benefit: 0 for p 0 and t 1, 1 for p 1 and t 1, 2 otherwise.
inline std::uint8_t benefit_of(std::int16_t prediction, std::int16_t truth) noexcept {
    const unsigned t1 = truth == 1;
    return static_cast<std::uint8_t>(2 - t1 * (2 * static_cast<unsigned>(prediction == 0) + static_cast<unsigned>(prediction == 1)));
}

// `facet_a_rows_before[i]` is the facet a rows of the parts before part i.
EntropyWalk walk_entropy(Labels feature, Labels ground_truth, Labels prediction, std::uint64_t benefit_sum,
                         std::uint64_t facet_a_rows, const std::vector<std::uint64_t>& facet_a_rows_before);

}  // namespace quorvane
