#include "core/statistics/sampling_group_sums.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
// g++ 12 reports its own intrinsics' undefined-vector placeholders as uninitialized when they are
// inlined (fixed in g++ 13); nothing here reads an uninitialized value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#include "core/math/cpu_features.hpp"

namespace quorvane {

RowBlockGroups::RowBlockGroups(std::uint64_t first_row, std::size_t count) noexcept
    : count_(count), phase_(static_cast<std::size_t>(first_row % kSamplingGroups)),
      windows_((phase_ + count + kSamplingGroups - 1) / kSamplingGroups) {
    for (std::size_t w = 0; w < windows_; ++w) {
        // The inverse of an odd a modulo 32 is a (2 - a a): a a - 1 is a multiple of 8.
        const BlockOrder order = BlockOrder::of_block(first_row / kSamplingGroups + w);
        inverses_[w] = {order.offset, order.odd * (2u - order.odd * order.odd)};
    }
}

namespace {

// The block's row that window w gives its `place`, when inside the block.
struct RowAt {
    std::size_t row;
    bool inside;
};
[[gnu::always_inline]] inline RowAt row_at(const RowBlockGroups& rows, std::size_t w, std::uint32_t place) noexcept {
    const std::size_t position = w * kSamplingGroups + place;  // from the first window's start
    const bool inside = position >= rows.phase() && position - rows.phase() < rows.size();
    return {inside ? position - rows.phase() : 0, inside};
}

// Each sampling group's value read from its place: a gather, which vectorises where the CPU
// gathers. Rows outside the block read row 0 (a block that is read is never empty) and keep `fill`.
template <class Value>
[[gnu::always_inline]] inline void deal_rows(const RowBlockGroups& rows, const Value* values, Value fill,
                                             Value* out) noexcept {
    for (std::size_t w = 0; w < rows.windows(); ++w) {
        const RowBlockGroups::Inverse inverse = rows.inverse(w);
        for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
            const RowAt at = row_at(rows, w, RowBlockGroups::place(inverse, g));
            const Value value = values[at.row];
            out[w * kSamplingGroups + g] = at.inside ? value : fill;
        }
    }
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void deal_portable(const RowBlockGroups& rows,
                                                                                const float* values, float fill,
                                                                                float* out) noexcept {
    deal_rows(rows, values, fill, out);
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void deal_portable(const RowBlockGroups& rows,
                                                                                const std::uint32_t* values,
                                                                                std::uint32_t fill,
                                                                                std::uint32_t* out) noexcept {
    deal_rows(rows, values, fill, out);
}

#if defined(__x86_64__)
#define QUORVANE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))

// Window w's 32 values in sampling-group order, groups 0 to 15 then 16 to 31: the window's rows are
// two registers, and one two-register permute by the places puts 16 sampling groups' rows in
// order. The first and last windows may hold rows outside the block: their loads leave those out
// (a masked load reads no memory in the lanes it leaves out), and they keep `fills`.
struct WindowLanes {
    __m512i low, high;
};
QUORVANE_AVX512 [[gnu::always_inline]] inline WindowLanes window_lanes(const RowBlockGroups& rows, std::size_t w,
                                                                        std::uintptr_t values, __m512i fills) noexcept {
    // Lane 0 is the block's row `first` (before the block in the first window).
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(w * kSamplingGroups) - static_cast<std::ptrdiff_t>(rows.phase());
    const std::uintptr_t lanes = values + static_cast<std::uintptr_t>(first * 4);
    __m512i low, high;
    if (first >= 0 && first + static_cast<std::ptrdiff_t>(kSamplingGroups) <= static_cast<std::ptrdiff_t>(rows.size())) {
        low = _mm512_loadu_si512(reinterpret_cast<const void*>(lanes));
        high = _mm512_loadu_si512(reinterpret_cast<const void*>(lanes + 64));
    } else {
        // the lanes [inside_from, inside_to) are the block's
        const std::ptrdiff_t inside_from = std::max<std::ptrdiff_t>(-first, 0);
        const std::ptrdiff_t inside_to =
            std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(rows.size()) - first, kSamplingGroups);
        const std::uint64_t inside = ((std::uint64_t{1} << inside_to) - 1) & ~((std::uint64_t{1} << inside_from) - 1);
        low = _mm512_mask_loadu_epi32(fills, static_cast<__mmask16>(inside), reinterpret_cast<const void*>(lanes));
        high = _mm512_mask_loadu_epi32(fills, static_cast<__mmask16>(inside >> 16), reinterpret_cast<const void*>(lanes + 64));
    }
    // (g - offset) * inverse for g = 0 .. 15, and for g + 16 that plus 16 inverse; the permute
    // reads the low five bits of each place.
    const RowBlockGroups::Inverse inverse = rows.inverse(w);
    const __m512i groups = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i places_low = _mm512_mullo_epi32(_mm512_sub_epi32(groups, _mm512_set1_epi32(static_cast<int>(inverse.offset))),
                                                  _mm512_set1_epi32(static_cast<int>(inverse.inverse)));
    const __m512i places_high = _mm512_add_epi32(places_low, _mm512_set1_epi32(static_cast<int>(16u * inverse.inverse)));
    return {_mm512_permutex2var_epi32(low, places_low, high), _mm512_permutex2var_epi32(low, places_high, high)};
}

QUORVANE_AVX512 void deal_avx512(const RowBlockGroups& rows, const void* values, std::uint32_t fill, void* out) noexcept {
    auto* const dealt = static_cast<std::uint32_t*>(out);
    const __m512i fills = _mm512_set1_epi32(static_cast<int>(fill));
    for (std::size_t w = 0; w < rows.windows(); ++w) {
        const WindowLanes lanes = window_lanes(rows, w, reinterpret_cast<std::uintptr_t>(values), fills);
        _mm512_storeu_si512(dealt + w * kSamplingGroups, lanes.low);
        _mm512_storeu_si512(dealt + w * kSamplingGroups + 16, lanes.high);
    }
}
#endif

struct SupportedDeals {
    DealImplementation list[2];
    std::size_t size = 0;
};

SupportedDeals detect_deals() noexcept {
    SupportedDeals supported;
    supported.list[supported.size++] = DealImplementation::portable;
#if defined(__x86_64__)
    if (cpu_has_avx512()) supported.list[supported.size++] = DealImplementation::avx512;
#endif
    return supported;
}

const SupportedDeals& supported_deals() noexcept {
    static const SupportedDeals supported = detect_deals();
    return supported;
}


template <class Value>
void deal_with(DealImplementation implementation, const RowBlockGroups& rows, const Value* values, Value fill,
               Value* out) noexcept {
#if defined(__x86_64__)
    if (implementation == DealImplementation::avx512) {
        deal_avx512(rows, values, std::bit_cast<std::uint32_t>(fill), out);
        return;
    }
#endif
    deal_portable(rows, values, fill, out);
}

}  // namespace

std::span<const DealImplementation> supported_deal_implementations() noexcept {
    return {supported_deals().list, supported_deals().size};
}

DealImplementation best_deal_implementation() noexcept {
    static const DealImplementation best = supported_deal_implementations().back();
    return best;
}

void deal_by_sampling_group(DealImplementation implementation, const RowBlockGroups& rows, const float* values,
                            float fill, float* out) noexcept {
    deal_with(implementation, rows, values, fill, out);
}

void deal_by_sampling_group(const RowBlockGroups& rows, const float* values, float fill, float* out) noexcept {
    deal_with(best_deal_implementation(), rows, values, fill, out);
}

void deal_by_sampling_group(const RowBlockGroups& rows, const std::uint32_t* values, std::uint32_t fill,
                            std::uint32_t* out) noexcept {
    deal_with(best_deal_implementation(), rows, values, fill, out);
}

namespace {

// The loops down the sampling groups of dealt values: integer operations, and float64 additions
// each in window order, give the same results at every vector width.
__attribute__((target_clones("avx512f", "avx2", "default"))) void add_windows(const std::uint32_t* dealt,
                                                                              std::size_t windows,
                                                                              std::uint32_t* by_group) noexcept {
    for (std::size_t w = 0; w < windows; ++w) {
        for (std::uint32_t g = 0; g < kSamplingGroups; ++g) by_group[g] += dealt[w * kSamplingGroups + g];
    }
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void raise_windows(const float* dealt, std::size_t windows,
                                                                                float* maxima) noexcept {
    for (std::size_t w = 0; w < windows; ++w) {
        for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
            const float value = dealt[w * kSamplingGroups + g];
            maxima[g] = value > maxima[g] ? value : maxima[g];
        }
    }
}

}  // namespace

void add_by_sampling_group(const RowBlockGroups& rows, const std::uint32_t* values,
                           std::array<std::uint32_t, kSamplingGroups>& by_group) noexcept {
    alignas(64) std::uint32_t dealt[RowBlockGroups::kMostDealt];
    deal_by_sampling_group(rows, values, 0u, dealt);
    add_windows(dealt, rows.windows(), by_group.data());
}

void raise_maxima_by_sampling_group(const RowBlockGroups& rows, const float* values,
                                    std::array<float, kSamplingGroups>& maxima) noexcept {
    alignas(64) float dealt[RowBlockGroups::kMostDealt];
    deal_by_sampling_group(rows, values, std::numeric_limits<float>::quiet_NaN(), dealt);  // a NaN never wins
    raise_windows(dealt, rows.windows(), maxima.data());
}

namespace {

// Float bits: the magnitude below the sign, the smallest magnitude of an infinity or NaN.
constexpr std::uint32_t kMagnitudeBits = 0x7fffffffu;
constexpr std::uint32_t kSpecialMagnitude = 0x7f800000u;

// The unit of a block's sums lies this many binades below its largest term: each term is then below
// 2^(24 + kUnitBelowTop) = 2^48 units, and the at most 17 terms of a sampling group (one a window)
// below 2^53, so that float64 holds every partial sum exactly.
constexpr int kUnitBelowTop = 24;
static_assert(RowBlockGroups::kMostWindows <= 32 && 24 + kUnitBelowTop + 5 <= 53);

// The bucket (ExactSum) of a finite magnitude's unit in the last place, subnormals sharing bucket 1.
int bucket_of(std::uint32_t magnitude) noexcept { return std::max(static_cast<int>(magnitude >> 23), 1); }

struct Magnitudes {
    std::uint32_t largest;   // of the finite terms, 0 when none
    std::uint32_t smallest;  // of the finite nonzero terms, 0 when none
    bool specials;           // an infinity or a NaN among the terms
};

// A zero's magnitude less one wraps to the largest integer, so that the smallest nonzero one needs
// no select (which would keep the loop from vectorising).
__attribute__((target_clones("avx512f", "avx2", "default"))) Magnitudes magnitudes_of(const float* terms,
                                                                                     std::size_t count) noexcept {
    std::uint32_t largest = 0, smallest_less_one = ~0u, specials = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t magnitude = std::bit_cast<std::uint32_t>(terms[i]) & kMagnitudeBits;
        const std::uint32_t special = -static_cast<std::uint32_t>(magnitude >= kSpecialMagnitude);
        specials |= special;
        const std::uint32_t finite = magnitude & ~special;
        largest = std::max(largest, finite);
        smallest_less_one = std::min(smallest_less_one, finite - 1u);
    }
    return {largest, smallest_less_one + 1u, specials != 0};
}

// Counts each sampling group's infinities and NaNs, and zeros them in `dealt`.
__attribute__((target_clones("avx512f", "avx2", "default"))) void take_specials(
    float* dealt, std::size_t windows, std::uint64_t* nans, std::uint64_t* positive_infinities,
    std::uint64_t* negative_infinities) noexcept {
    for (std::size_t w = 0; w < windows; ++w) {
        for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
            float& term = dealt[w * kSamplingGroups + g];
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(term);
            nans[g] += static_cast<std::uint64_t>((bits & kMagnitudeBits) > kSpecialMagnitude);
            positive_infinities[g] += static_cast<std::uint64_t>(bits == kSpecialMagnitude);
            negative_infinities[g] += static_cast<std::uint64_t>(bits == (kSpecialMagnitude | 0x80000000u));
            term = zero_where((bits & kMagnitudeBits) >= kSpecialMagnitude, term);
        }
    }
}

// Whether every term is a multiple of the unit `rounder` / (1.5 × 2^52): adding and taking away
// `rounder` rounds a term below 2^51 units to a multiple of the unit, and keeps only those.
__attribute__((target_clones("avx512f", "avx2", "default"))) bool all_multiples(const float* terms, std::size_t count,
                                                                                double rounder) noexcept {
    std::uint32_t off = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double term = terms[i];
        off |= static_cast<std::uint32_t>((term + rounder) - rounder != term);
    }
    return off == 0;
}

// Each sampling group's float64 sum of the dealt terms, in window order; exact where the block's
// unit fits (add), so that any order would give the same.
__attribute__((target_clones("avx512f", "avx2", "default"))) void sum_windows(const float* dealt, std::size_t windows,
                                                                              double* by_group) noexcept {
    for (std::size_t w = 0; w < windows; ++w) {
        for (std::uint32_t g = 0; g < kSamplingGroups; ++g) by_group[g] += static_cast<double>(dealt[w * kSamplingGroups + g]);
    }
}

// row[g] += by_group[g] / unit, each an integer below 2^53: the multiplication by a power of two
// and the conversion are exact.
__attribute__((target_clones("avx512f", "avx2", "default"))) void add_units(const double* by_group,
                                                                            double units_per_one,
                                                                            std::int64_t* row) noexcept {
    for (std::uint32_t g = 0; g < kSamplingGroups; ++g) row[g] += static_cast<std::int64_t>(by_group[g] * units_per_one);
}

#if defined(__x86_64__)
// deal_avx512 of a block's terms, with their magnitudes_of and sum_windows in the same pass. The
// largest magnitude is taken over every term: when it is an infinity's or a NaN's, the magnitudes
// are taken again from the dealt terms.
QUORVANE_AVX512 Magnitudes deal_and_sum_avx512(const RowBlockGroups& rows, const float* terms, float* dealt,
                                               double* by_group) noexcept {
    const __m512i magnitude_bits = _mm512_set1_epi32(static_cast<int>(kMagnitudeBits));
    const __m512i one = _mm512_set1_epi32(1);
    __m512i largest = _mm512_setzero_si512(), smallest_less_one = _mm512_set1_epi32(-1);
    __m512d sums[4] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd()};
    for (std::size_t w = 0; w < rows.windows(); ++w) {
        const WindowLanes lanes = window_lanes(rows, w, reinterpret_cast<std::uintptr_t>(terms), _mm512_setzero_si512());
        _mm512_storeu_si512(dealt + w * kSamplingGroups, lanes.low);
        _mm512_storeu_si512(dealt + w * kSamplingGroups + 16, lanes.high);
        for (int half = 0; half < 2; ++half) {
            const __m512i bits = half == 0 ? lanes.low : lanes.high;
            const __m512i magnitude = _mm512_and_si512(bits, magnitude_bits);
            largest = _mm512_max_epu32(largest, magnitude);
            smallest_less_one = _mm512_min_epu32(smallest_less_one, _mm512_sub_epi32(magnitude, one));
            const __m512 values = _mm512_castsi512_ps(bits);
            sums[2 * half] = _mm512_add_pd(sums[2 * half], _mm512_cvtps_pd(_mm512_castps512_ps256(values)));
            sums[2 * half + 1] = _mm512_add_pd(sums[2 * half + 1], _mm512_cvtps_pd(_mm512_extractf32x8_ps(values, 1)));
        }
    }
    const std::uint32_t most = _mm512_reduce_max_epu32(largest);
    if (most >= kSpecialMagnitude) return magnitudes_of(dealt, rows.windows() * kSamplingGroups);
    for (int quarter = 0; quarter < 4; ++quarter) _mm512_storeu_pd(by_group + 8 * quarter, sums[quarter]);
    return {most, _mm512_reduce_min_epu32(smallest_less_one) + 1u, false};
}
#endif

}  // namespace

SamplingGroupSums::SamplingGroupSums(const std::array<ExactSum*, kSamplingGroups>& sums,
                                     DealImplementation implementation)
    : sums_(sums), implementation_(implementation), units_(new Row[kBucketRows]()) {}

SamplingGroupSums::SamplingGroupSums(std::span<ExactSum> sums, DealImplementation implementation)
    : implementation_(implementation), units_(new Row[kBucketRows]()) {
    for (std::uint32_t g = 0; g < kSamplingGroups; ++g) sums_[g] = &sums[g];
}

void SamplingGroupSums::add(const RowBlockGroups& rows, const float* terms) noexcept {
    alignas(64) float dealt[RowBlockGroups::kMostDealt];
    alignas(64) double by_group[kSamplingGroups] = {};
#if defined(__x86_64__)
    if (implementation_ == DealImplementation::avx512) {
        const Magnitudes magnitudes = deal_and_sum_avx512(rows, terms, dealt, by_group);
        add_dealt(rows.windows(), magnitudes.largest, magnitudes.smallest, magnitudes.specials, true, dealt, by_group);
        return;
    }
#endif
    deal_by_sampling_group(implementation_, rows, terms, 0.0f, dealt);
    const Magnitudes magnitudes = magnitudes_of(dealt, rows.windows() * kSamplingGroups);
    add_dealt(rows.windows(), magnitudes.largest, magnitudes.smallest, magnitudes.specials, false, dealt, by_group);
}

void SamplingGroupSums::add_dealt(std::size_t windows, std::uint32_t largest, std::uint32_t smallest, bool specials,
                                  bool summed, float* dealt, double* by_group) noexcept {
    const std::size_t count = windows * kSamplingGroups;
    if (specials) {
        take_specials(dealt, windows, nans_.data(), positive_infinities_.data(), negative_infinities_.data());
        summed = false;
    }
    if (smallest == 0) return;  // zeros only
    if (blocks_ == kBlocksPerFlush) flush();
    ++blocks_;
    const int unit = std::max(bucket_of(largest) - kUnitBelowTop, 1);
    // Terms no smaller than the unit's binade are its multiples; a smaller one may be one too.
    if (bucket_of(smallest) < unit && !all_multiples(dealt, count, std::ldexp(1.5, unit - 98))) {
        add_term_by_term(dealt, count);
        return;
    }
    if (!summed) {
        std::fill(by_group, by_group + kSamplingGroups, 0.0);
        sum_windows(dealt, windows, by_group);
    }
    add_units(by_group, std::ldexp(1.0, 150 - unit), units_[static_cast<std::size_t>(unit)].data());
    lowest_ = std::min(lowest_, static_cast<std::size_t>(unit));
    highest_ = std::max(highest_, static_cast<std::size_t>(unit));
}

// Each term's multiple of its own bucket's unit (ExactSum::decoded_term), for blocks whose terms
// span more binades than one float64 sum holds: each entry gains less than 2^29 a block.
void SamplingGroupSums::add_term_by_term(const float* dealt, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const ExactSum::Decoded decoded = ExactSum::decoded_term(dealt[i]);
        units_[decoded.bucket][i % kSamplingGroups] += decoded.multiple;
        lowest_ = std::min(lowest_, static_cast<std::size_t>(decoded.bucket));
        highest_ = std::max(highest_, static_cast<std::size_t>(decoded.bucket));
    }
}

void SamplingGroupSums::flush() noexcept {
    for (std::size_t bucket = lowest_; bucket <= highest_ && bucket < kBucketRows; ++bucket) {
        Row& row = units_[bucket];
        for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
            if (row[g] != 0) sums_[g]->add_units(row[g], static_cast<std::uint32_t>(bucket));
        }
        row.fill(0);
    }
    for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
        sums_[g]->add_repeated(std::numeric_limits<float>::quiet_NaN(), nans_[g]);
        sums_[g]->add_repeated(std::numeric_limits<float>::infinity(), positive_infinities_[g]);
        sums_[g]->add_repeated(-std::numeric_limits<float>::infinity(), negative_infinities_[g]);
    }
    nans_.fill(0);
    positive_infinities_.fill(0);
    negative_infinities_.fill(0);
    lowest_ = kBucketRows;
    highest_ = 0;
    blocks_ = 0;
}

}  // namespace quorvane
