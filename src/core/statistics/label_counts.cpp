#include "core/statistics/label_counts.hpp"

#include "core/columns/labelling.hpp"
#include "core/parallel/parallel.hpp"
#include "core/statistics/sampling_groups.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane {

namespace {

// Rows are labelled a block at a time into codes on the stack: nothing grows with the rows.
constexpr std::size_t kCodeBlock = 4096;

// The codes of a block of rows of each column (a missing prediction's stay 0).
struct BlockCodes {
    alignas(64) std::uint8_t feature[kCodeBlock];
    alignas(64) std::uint8_t truth[kCodeBlock];
    alignas(64) std::uint8_t prediction[kCodeBlock] = {};

    void read(const BiasColumns& columns, std::size_t start, std::size_t stop,
              std::array<ColumnProfile, 3>& profiles) {
        candidate_labels(columns.feature.column, columns.feature.argument, start, stop, profiles[0], feature);
        candidate_labels(columns.ground_truth.column, columns.ground_truth.argument, start, stop, profiles[1], truth);
        if (columns.prediction != nullptr) {
            candidate_labels(columns.prediction->column, columns.prediction->argument, start, stop, profiles[2],
                             prediction);
        }
    }
};

LabelMode chosen_mode(const LabelInput* input, ColumnProfile profile) {
    if (input == nullptr) return LabelMode::label;  // codes of 0: no label in any mode
    if (input->mode) return *input->mode;
    profile.kind = input->column.kind;
    return profile.mode();
}

}  // namespace

LabelInput label_view(Labels labels) noexcept {
    const DirectArray view{reinterpret_cast<const char*>(labels.data()), labels.size(),
                           static_cast<std::ptrdiff_t>(sizeof(std::int16_t)), DirectType::int16};
    return {LabelColumn{ElementKind::integer, view}, LabelArgument(std::int64_t{1}), LabelMode::label};
}

Countable countable(const LabelInput& input) {
    Countable held;
    if (!std::holds_alternative<ArrowColumn>(input.column.values)) return held;
    Labelled labelled = label_column(input);
    held.labels = std::move(labelled.labels);
    held.mode = labelled.mode;
    held.view = label_view(held.labels);
    return held;
}

CandidateCounts count_candidate_labels(const BiasColumns& columns, std::optional<std::uint64_t> first_row) {
    const std::size_t rows = columns.feature.column.size();
    struct Part {
        CodeCounts codes{};
        std::vector<CodeCounts> sampling_groups;
        std::array<ColumnProfile, 3> profiles{};
    };
    std::vector<Part> parts(part_count(rows));
    for_each_part(rows, [&](std::size_t index, std::size_t begin, std::size_t end) {
        Part& part = parts[index];
        BlockCodes codes;
        if (first_row) {
            // Each row into its sampling group's tally; the part's codes are the sampling groups'
            // together. Consecutive rows fall in different sampling groups, so their increments
            // do not wait on one counter.
            part.sampling_groups.assign(kSamplingGroups, CodeCounts{});
            CodeCounts* const tallies = part.sampling_groups.data();
            alignas(64) std::uint8_t groups[kCodeBlock];
            for (std::size_t start = begin; start < end; start += kCodeBlock) {
                const std::size_t stop = std::min(end, start + kCodeBlock);
                codes.read(columns, start, stop, part.profiles);
                sampling_groups_of(*first_row + start, stop - start, groups);
                for (std::size_t i = 0; i < stop - start; ++i) {
                    ++tallies[groups[i]][codes.feature[i] | codes.truth[i] << 2 | codes.prediction[i] << 4];
                }
            }
            for (const CodeCounts& tally : part.sampling_groups) {
                for (std::size_t code = 0; code < tally.size(); ++code) part.codes[code] += tally[code];
            }
            return;
        }
        // Four interleaved tallies: runs of one code do not wait on the same counter.
        std::array<CodeCounts, 4> tallies{};
        for (std::size_t start = begin; start < end; start += kCodeBlock) {
            const std::size_t stop = std::min(end, start + kCodeBlock);
            codes.read(columns, start, stop, part.profiles);
            for (std::size_t i = 0; i < stop - start; ++i) {
                ++tallies[i & 3][codes.feature[i] | codes.truth[i] << 2 | codes.prediction[i] << 4];
            }
        }
        for (const auto& tally : tallies) {
            for (std::size_t code = 0; code < tally.size(); ++code) part.codes[code] += tally[code];
        }
    });
    CandidateCounts counts;
    counts.rows = rows;
    if (first_row) counts.sampling_groups.assign(kSamplingGroups, CodeCounts{});
    for (const Part& part : parts) {
        for (std::size_t code = 0; code < counts.codes.size(); ++code) counts.codes[code] += part.codes[code];
        counts.parts.push_back(part.codes);
        for (std::size_t g = 0; g < part.sampling_groups.size(); ++g) {
            for (std::size_t code = 0; code < CodeCounts{}.size(); ++code) {
                counts.sampling_groups[g][code] += part.sampling_groups[g][code];
            }
        }
    }
    // The parts' profiles merged in row order: the whole column's.
    std::array<ColumnProfile, 3> profiles = parts.front().profiles;
    for (std::size_t index = 1; index < parts.size(); ++index) {
        for (std::size_t column = 0; column < profiles.size(); ++column) {
            profiles[column] = *merge(profiles[column], parts[index].profiles[column]);
        }
    }
    counts.modes = {chosen_mode(&columns.feature, profiles[0]), chosen_mode(&columns.ground_truth, profiles[1]),
                    chosen_mode(columns.prediction, profiles[2])};
    return counts;
}

LabelCells cells_of(const CodeCounts& codes, const std::array<LabelMode, 3>& modes) noexcept {
    LabelCells cells{};
    for (unsigned code = 0; code < codes.size(); ++code) {
        const unsigned f = label_of_code(static_cast<std::uint8_t>(code & 3u), modes[0]);
        const unsigned t = label_of_code(static_cast<std::uint8_t>((code >> 2) & 3u), modes[1]);
        const unsigned p = label_of_code(static_cast<std::uint8_t>((code >> 4) & 3u), modes[2]);
        cells[4 * f + 2 * p + t] += codes[code];
    }
    return cells;
}

LabelCells cells_of(const CandidateCounts& counts) noexcept { return cells_of(counts.codes, counts.modes); }

std::vector<LabelCells> sampling_group_cells(const CandidateCounts& counts) {
    std::vector<LabelCells> cells;
    cells.reserve(counts.sampling_groups.size());
    for (const CodeCounts& codes : counts.sampling_groups) cells.push_back(cells_of(codes, counts.modes));
    return cells;
}

EntropyWalk walk_entropy(const BiasColumns& columns, const CandidateCounts& counts, std::uint64_t benefit_sum) {
    EntropyWalk walk;
    const std::size_t rows = counts.rows;
    // Each row's benefit, facet a's rows first and facet d's after, in row order: the walks below
    // are then plain sequential sums. Each part of the rows (as they were counted) writes its own
    // slots, found from the facet a rows of the parts before it. The compaction writes every row
    // unconditionally and advances by the facet, so it has no branch that random facets would
    // mispredict.
    std::vector<std::uint64_t> facet_a_rows_before(counts.parts.size() + 1);
    for (std::size_t index = 0; index < counts.parts.size(); ++index) {
        std::uint64_t in_a = 0;
        for (unsigned code = 0; code < counts.parts[index].size(); ++code) {
            in_a += label_of_code(static_cast<std::uint8_t>(code & 3u), counts.modes[0]) * counts.parts[index][code];
        }
        facet_a_rows_before[index + 1] = facet_a_rows_before[index] + in_a;
    }
    const std::uint64_t facet_a_rows = facet_a_rows_before.back();
    std::vector<std::uint8_t> ordered(rows);
    for_each_part(rows, [&](std::size_t index, std::size_t begin, std::size_t end) {
        BlockCodes codes;
        // The modes are known: profiles past two keys count nothing more.
        std::array<ColumnProfile, 3> settled;
        for (ColumnProfile& profile : settled) profile.distinct = 3;
        std::uint8_t* const out = ordered.data();
        std::size_t in_a = facet_a_rows_before[index];
        std::size_t in_d = facet_a_rows + (begin - facet_a_rows_before[index]);
        for (std::size_t start = begin; start < end; start += kCodeBlock) {
            const std::size_t stop = std::min(end, start + kCodeBlock);
            codes.read(columns, start, stop, settled);
            for (std::size_t i = 0; i < stop - start; ++i) {
                const std::size_t a = label_of_code(codes.feature[i], counts.modes[0]);
                const auto truth = static_cast<std::int16_t>(label_of_code(codes.truth[i], counts.modes[1]));
                const auto prediction = static_cast<std::int16_t>(label_of_code(codes.prediction[i], counts.modes[2]));
                // the slot by arithmetic, not a choice, so there is no branch to mispredict
                out[in_d + (in_a - in_d) * a] = benefit_of(prediction, truth);
                in_a += a;
                in_d += 1 - a;
            }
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

}  // namespace quorvane
