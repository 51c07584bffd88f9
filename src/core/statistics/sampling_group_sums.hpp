// Sums, counts and maxima by sampling group, a block of consecutive rows at a time: the hot loops
// of the gathers with sampling groups. A block's rows are first dealt into their sampling groups,
// window by window (each aligned run of kSamplingGroups rows gives every sampling group one row),
// so that every loop after the deal runs down the 32 sampling groups side by side, without a
// branch or a scatter. Float sums are taken per sampling group in float64, in a unit in which every
// term and partial sum of the block is exact, and land in a table of ExactSum buckets; a block no
// such unit fits is taken apart term by term. Either way the sums hold exactly the terms' total, so
// that results do not depend on how a block was summed nor on the rows' split into blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/statistics/exact_sum.hpp"
#include "core/statistics/float_total.hpp"
#include "core/statistics/row_blocks.hpp"
#include "core/statistics/sampling_groups.hpp"

namespace quorvane {

// The sampling groups of a block of at most kLogBlock consecutive rows, by window: window w holds
// the positions from the aligned position at or before the block's first row plus 32 w.
class RowBlockGroups {
public:
    static constexpr std::size_t kMostWindows = kLogBlock / kSamplingGroups + 1;
    // Values dealt into windows: kSamplingGroups per window.
    static constexpr std::size_t kMostDealt = kMostWindows * kSamplingGroups;

    // The rows at positions first_row .. first_row + count - 1, count <= kLogBlock.
    RowBlockGroups(std::uint64_t first_row, std::size_t count) noexcept;

    std::size_t size() const noexcept { return count_; }
    std::size_t windows() const noexcept { return windows_; }
    // The block's first row's place in its window.
    std::size_t phase() const noexcept { return phase_; }
    // Window w gives sampling group g the row at place (g - offset) * inverse modulo 32 (the block's
    // row place - phase()): the inverse of its BlockOrder, which puts place r in (r odd + offset).
    struct Inverse {
        std::uint32_t offset;
        std::uint32_t inverse;  // of odd, modulo 32
    };
    Inverse inverse(std::size_t w) const noexcept { return inverses_[w]; }
    static std::uint32_t place(Inverse inverse, std::uint32_t group) noexcept {
        return ((group - inverse.offset) * inverse.inverse) % kSamplingGroups;
    }

private:
    std::size_t count_;
    std::size_t phase_;
    std::size_t windows_;
    std::array<Inverse, kMostWindows> inverses_;
};

// How the rows are dealt: each gives the same values.
enum class DealImplementation { portable, avx512 };
// The implementations this CPU can run, the portable first and the fastest last.
std::span<const DealImplementation> supported_deal_implementations() noexcept;
// The fastest, which the functions without an implementation argument use.
DealImplementation best_deal_implementation() noexcept;

// out[w * kSamplingGroups + g] = values[i] for the block's row i that window w gives sampling group
// g, or `fill` where that row is outside the block; values holds rows.size() items.
void deal_by_sampling_group(const RowBlockGroups& rows, const float* values, float fill, float* out) noexcept;
void deal_by_sampling_group(const RowBlockGroups& rows, const std::uint32_t* values, std::uint32_t fill,
                            std::uint32_t* out) noexcept;
void deal_by_sampling_group(DealImplementation implementation, const RowBlockGroups& rows, const float* values,
                            float fill, float* out) noexcept;

// Rows at most kLogBlock from `position` on, ending at a window's end where `left` rows allow: the
// blocks after the first of a range then fill their windows.
inline std::size_t block_rows(std::uint64_t position, std::size_t left) noexcept {
    const std::size_t to_window_end = kLogBlock - static_cast<std::size_t>(position % kSamplingGroups);
    return left < to_window_end ? left : to_window_end;
}

// by_group[g] += the block's values[i] of sampling group g. Each block adds at most kMostWindows
// values to a sampling group: with values below 2^27 each, 32-bit sums do not wrap.
void add_by_sampling_group(const RowBlockGroups& rows, const std::uint32_t* values,
                           std::array<std::uint32_t, kSamplingGroups>& by_group) noexcept;

// maxima[g] = values[i] wherever values[i] > maxima[g], for the block's rows i of sampling group g
// in row order: a NaN never wins, and a later value wins only when it is greater.
void raise_maxima_by_sampling_group(const RowBlockGroups& rows, const float* values,
                                    std::array<float, kSamplingGroups>& maxima) noexcept;

// The exact sums of one float total of the 32 sampling groups while blocks are added: a table of
// ExactSum buckets by sampling group, added to the sampling groups' own ExactSums when it fills and
// by flush(). Holds a table of 64 KiB.
class SamplingGroupSums {
public:
    explicit SamplingGroupSums(const std::array<ExactSum*, kSamplingGroups>& sums,
                               DealImplementation implementation = best_deal_implementation());
    // Into kSamplingGroups sums of their own (a walk's, say).
    explicit SamplingGroupSums(std::span<ExactSum> sums, DealImplementation implementation = best_deal_implementation());
    // The sums of the sampling groups' total `total`.
    template <class Statistics>
    SamplingGroupSums(SamplingGroups<Statistics>& sampling_groups, FloatTotal Statistics::*total)
        : SamplingGroupSums(exact_sums_of(sampling_groups, total)) {}
    SamplingGroupSums(const SamplingGroupSums&) = delete;
    SamplingGroupSums& operator=(const SamplingGroupSums&) = delete;

    // The block's terms (rows.size() of them) into their rows' sampling groups.
    void add(const RowBlockGroups& rows, const float* terms) noexcept;

    // What the table holds into the sums, the table emptied: before the sums are read.
    void flush() noexcept;

private:
    // Each block adds less than 2^53 to an entry: so many blocks keep every entry from wrapping.
    static constexpr std::uint32_t kBlocksPerFlush = 512;
    static constexpr std::size_t kBucketRows = 256;  // the buckets finite float terms reach

    template <class Statistics>
    static std::array<ExactSum*, kSamplingGroups> exact_sums_of(SamplingGroups<Statistics>& sampling_groups,
                                                                FloatTotal Statistics::*total) noexcept {
        std::array<ExactSum*, kSamplingGroups> sums;
        for (std::uint32_t g = 0; g < kSamplingGroups; ++g) sums[g] = &(sampling_groups[g].*total).exact;
        return sums;
    }

    // The rest of a block whose terms are dealt (and, when `summed`, summed into by_group), with
    // the largest finite magnitude, the smallest nonzero one (0 when none) and whether an infinity
    // or NaN is among them.
    void add_dealt(std::size_t windows, std::uint32_t largest, std::uint32_t smallest, bool specials, bool summed,
                   float* dealt, double* by_group) noexcept;
    void add_term_by_term(const float* dealt, std::size_t count) noexcept;

    using Row = std::array<std::int64_t, kSamplingGroups>;
    std::array<ExactSum*, kSamplingGroups> sums_;
    DealImplementation implementation_;
    std::unique_ptr<Row[]> units_;  // units_[b][g]: multiples of 2^(b - 150) in sampling group g
    std::array<std::uint64_t, kSamplingGroups> nans_{}, positive_infinities_{}, negative_infinities_{};
    std::size_t lowest_ = kBucketRows, highest_ = 0;  // the rows of units_ in use: [lowest_, highest_]
    std::uint32_t blocks_ = 0;                        // added since the last flush
};

}  // namespace quorvane
