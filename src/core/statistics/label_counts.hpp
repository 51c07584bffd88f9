// What the two bias families count label columns with: rows by the candidate labels of every
// column in one pass (a part per thread), by sampling group too, the modes chosen at the end, and
// the entropy index's float walks. Facet a is the rows whose feature label is 1, facet d every
// other row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/columns/column.hpp"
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

// A label vector as a label column (a view over its memory, labelled by equality with 1).
LabelInput label_view(Labels labels) noexcept;

// A column the one-pass count does not read in place (an Arrow column: its chunks are labelled
// by their own kernels) labelled ahead, under its given mode or its own: `input` then counts those
// labels, and `mode` is the column's. Any other column is counted as it is (`mode` empty).
struct Countable {
    LabelVector labels;
    std::optional<LabelInput> view;
    std::optional<LabelMode> mode;

    const LabelInput& input(const LabelInput& original) const noexcept { return view ? *view : original; }
};
Countable countable(const LabelInput& input);

// The feature, truth and (after training) prediction columns of a bias gather.
struct BiasColumns {
    const LabelInput& feature;
    const LabelInput& ground_truth;
    const LabelInput* prediction = nullptr;  // none before training: every prediction label is 0
};

// Rows by code_feature | code_truth << 2 | code_prediction << 4 (candidate codes, labelling.hpp).
using CodeCounts = std::array<std::uint64_t, 64>;

// Rows counted by the candidate codes of the columns, read once each, and each column's mode: its
// input's when it has one, else its own distinct count's.
struct CandidateCounts {
    std::uint64_t rows = 0;
    CodeCounts codes{};
    std::array<LabelMode, 3> modes{};  // feature, truth, prediction
    std::vector<CodeCounts> parts;     // the codes of each part (parallel.hpp), in row order
    std::vector<CodeCounts> sampling_groups;  // each sampling group's codes, when counted with them
};

// The columns have equal lengths (checked by the caller). With `first_row` (the position of the
// first row in the whole data) the rows are also counted by sampling group, in the same pass, and
// the totals are the sampling groups' together.
CandidateCounts count_candidate_labels(const BiasColumns& columns, std::optional<std::uint64_t> first_row = {});

// Rows by their (feature, prediction, truth) labels: cell 4f + 2p + t, a label counting when it is 1.
using LabelCells = std::array<std::uint64_t, 8>;

// The rows' cells under the chosen modes: of all rows, or of each sampling group.
LabelCells cells_of(const CodeCounts& codes, const std::array<LabelMode, 3>& modes) noexcept;
LabelCells cells_of(const CandidateCounts& counts) noexcept;
std::vector<LabelCells> sampling_group_cells(const CandidateCounts& counts);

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

// The walks over the columns under the counts' modes, from the exact benefit total: facet a's rows
// in row order, then facet d's. The rows are read a second time (a part per thread) for each row's
// benefit, one byte per row in facet order: facet d's walk starts from facet a's sum, and reading
// the rows once per facet instead takes about three times as long.
EntropyWalk walk_entropy(const BiasColumns& columns, const CandidateCounts& counts, std::uint64_t benefit_sum);

}  // namespace quorvane
