// The logarithms over arrays, 8 floats at a time with AVX2. Compiled with -mavx2 (x86-64 only) and
// called only when the CPU has AVX2; contraction stays off, so every double and float operation
// rounds as in the scalar code.
#if defined(__x86_64__)

// g++ 12 reports its own intrinsics' undefined-vector placeholders as uninitialized when they
// are inlined (fixed in g++ 13); nothing in this file reads an uninitialized value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "logarithms_internal.hpp"

namespace quorvane::logarithms {

namespace {

constexpr int lanes = 8;

#define QUORVANE_INLINE [[gnu::always_inline]] inline

QUORVANE_INLINE __m256i splat(std::uint32_t bits) { return _mm256_set1_epi32(static_cast<int>(bits)); }

// A 16-entry double table as the low and the high 32 bits of its entries, each in two registers:
// looked up for 8 lanes with permutes, several times faster than gathers on some CPUs.
struct SplitTable {
    alignas(32) std::array<std::uint32_t, 16> low;
    alignas(32) std::array<std::uint32_t, 16> high;
};

constexpr SplitTable split(const double (&values)[16]) {
    SplitTable table{};
    for (int i = 0; i < 16; ++i) {
        const auto bits = std::bit_cast<std::uint64_t>(values[i]);
        table.low[i] = static_cast<std::uint32_t>(bits);
        table.high[i] = static_cast<std::uint32_t>(bits >> 32);
    }
    return table;
}

constexpr SplitTable inverse_centre_split = split(inverse_centre);
constexpr SplitTable log_centre_split = split(log_centre);

// Half of each entry for 8 lanes: the permute takes the low 3 bits of the index, the sign bit of
// `upper` (index bit 3 moved there) picks the second register.
QUORVANE_INLINE __m256i look_up_half(const std::array<std::uint32_t, 16>& half, __m256i index, __m256 upper) {
    const __m256i first = _mm256_load_si256(reinterpret_cast<const __m256i*>(half.data()));
    const __m256i second = _mm256_load_si256(reinterpret_cast<const __m256i*>(half.data() + 8));
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(first, index)),
                                                _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(second, index)), upper));
}

// The entries for lanes 0-3 and 4-7 as doubles. The index comes in the lane order 0 1 4 5 2 3 6 7,
// so that interleaving the halves within each 128-bit lane yields the doubles in order.
struct Entries {
    __m256d lanes_0_to_3;
    __m256d lanes_4_to_7;
};

QUORVANE_INLINE Entries look_up(const SplitTable& table, __m256i shuffled_index, __m256 upper) {
    const __m256i low = look_up_half(table.low, shuffled_index, upper);
    const __m256i high = look_up_half(table.high, shuffled_index, upper);
    return {_mm256_castsi256_pd(_mm256_unpacklo_epi32(low, high)), _mm256_castsi256_pd(_mm256_unpackhi_epi32(low, high))};
}

// The library's logf polynomial for 4 lanes: z the reduced argument, k the exponent, invc and logc
// the table's entries.
QUORVANE_INLINE __m128 log_polynomial(__m128 z_float, __m128i k, __m256d invc, __m256d logc) {
    const __m256d z = _mm256_cvtps_pd(z_float);
    const __m256d r = _mm256_sub_pd(_mm256_mul_pd(z, invc), _mm256_set1_pd(1.0));
    const __m256d y0 = _mm256_add_pd(logc, _mm256_mul_pd(_mm256_cvtepi32_pd(k), _mm256_set1_pd(ln2)));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(poly_a1), r), _mm256_set1_pd(poly_a2));
    y = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(poly_a0), r2), y);
    y = _mm256_add_pd(_mm256_mul_pd(y, r2), _mm256_add_pd(y0, r));
    return _mm256_cvtpd_ps(y);
}

// logf of 8 lanes of positive normal float bits.
QUORVANE_INLINE __m256 log_of_normal(__m256i ix) {
    const __m256i tmp = _mm256_sub_epi32(ix, splat(table_offset));
    const __m256i i = _mm256_srli_epi32(tmp, 23 - table_bits);  // the permutes use bits 0-2, the blend bit 3
    const __m256i k = _mm256_srai_epi32(tmp, 23);
    const __m256i iz = _mm256_sub_epi32(ix, _mm256_and_si256(tmp, splat(0x1ffu << 23)));
    const __m256 z = _mm256_castsi256_ps(iz);

    const __m256i shuffled_index = _mm256_permutevar8x32_epi32(i, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    const __m256 upper = _mm256_castsi256_ps(_mm256_slli_epi32(shuffled_index, 28));
    const Entries invc = look_up(inverse_centre_split, shuffled_index, upper);
    const Entries logc = look_up(log_centre_split, shuffled_index, upper);

    const __m128 low = log_polynomial(_mm256_castps256_ps128(z), _mm256_castsi256_si128(k), invc.lanes_0_to_3,
                                      logc.lanes_0_to_3);
    const __m128 high = log_polynomial(_mm256_extractf128_ps(z, 1), _mm256_extracti128_si256(k, 1), invc.lanes_4_to_7,
                                       logc.lanes_4_to_7);
    return _mm256_set_m128(high, low);
}

// Lanes whose bits are those of a positive normal float, and of a positive subnormal one.
QUORVANE_INLINE __m256i positive_normal(__m256i ix) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(ix, splat(0x007fffff)), _mm256_cmpgt_epi32(splat(0x7f800000), ix));
}
QUORVANE_INLINE __m256i positive_subnormal(__m256i ix) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(ix, _mm256_setzero_si256()), _mm256_cmpgt_epi32(splat(0x00800000), ix));
}
QUORVANE_INLINE bool all_lanes(__m256i mask) { return _mm256_movemask_ps(_mm256_castsi256_ps(mask)) == 0xff; }

QUORVANE_INLINE __m256i select(__m256i mask, __m256i if_set, __m256i if_clear) {
    return _mm256_blendv_epi8(if_clear, if_set, mask);
}

// Results for lanes that are not positive finite numbers: `negative` for negative numbers and
// -inf, -inf for zeros, +inf for +inf, and NaNs quiet, as every operation on a NaN returns it.
QUORVANE_INLINE __m256i special_results(__m256i ix, std::uint32_t negative) {
    const __m256i magnitude = _mm256_and_si256(ix, splat(0x7fffffff));
    __m256i special = splat(negative);
    special = select(_mm256_cmpeq_epi32(ix, splat(plus_infinity_bits)), splat(plus_infinity_bits), special);
    special = select(_mm256_cmpeq_epi32(magnitude, _mm256_setzero_si256()), splat(minus_infinity_bits), special);
    const __m256i nan = _mm256_cmpgt_epi32(magnitude, splat(plus_infinity_bits));
    return select(nan, _mm256_or_si256(ix, splat(quiet_bit)), special);
}

// A vector with at least one lane that is not a positive normal float: kept out of the main loop.
[[gnu::noinline]] __m256 log8_with_special_lanes(__m256 x) {
    const __m256i ix = _mm256_castps_si256(x);
    const __m256i normal = positive_normal(ix);
    const __m256i subnormal = positive_subnormal(ix);
    // Subnormals scaled to normal floats with the exponent corrected in their bits, as the library
    // does; other special lanes go through as 1.0 and are replaced.
    const __m256i scaled =
        _mm256_sub_epi32(_mm256_castps_si256(_mm256_mul_ps(x, _mm256_set1_ps(0x1p23f))), splat(23u << 23));
    const __m256i argument = select(normal, ix, select(subnormal, scaled, splat(0x3f800000)));
    const __m256i computed = _mm256_castps_si256(log_of_normal(argument));
    return _mm256_castsi256_ps(select(_mm256_or_si256(normal, subnormal), computed, special_results(ix, default_nan_bits)));
}

QUORVANE_INLINE __m256 log8(__m256 x) {
    const __m256i ix = _mm256_castps_si256(x);
    return all_lanes(positive_normal(ix)) ? log_of_normal(ix) : log8_with_special_lanes(x);
}

// log10f's core for bits hx of a positive normal float and its exponent adjustment (-25 for a
// scaled subnormal): x = 2^y m, then the float combination in the library's order.
QUORVANE_INLINE __m256 log10_of_normal(__m256i hx, __m256i k_adjust) {
    const __m256i k = _mm256_add_epi32(k_adjust, _mm256_sub_epi32(_mm256_srli_epi32(hx, 23), splat(127)));
    const __m256i i = _mm256_srli_epi32(k, 31);
    const __m256i m = _mm256_or_si256(_mm256_and_si256(hx, splat(0x007fffff)),
                                      _mm256_slli_epi32(_mm256_sub_epi32(splat(0x7f), i), 23));
    const __m256 y = _mm256_cvtepi32_ps(_mm256_add_epi32(k, i));
    const __m256 log_m = log_of_normal(m);
    const __m256 z = _mm256_add_ps(_mm256_mul_ps(y, _mm256_set1_ps(log10_2lo)),
                                   _mm256_mul_ps(_mm256_set1_ps(inverse_ln10), log_m));
    return _mm256_add_ps(z, _mm256_mul_ps(y, _mm256_set1_ps(log10_2hi)));
}

[[gnu::noinline]] __m256 log10_8_with_special_lanes(__m256 x) {
    const __m256i hx = _mm256_castps_si256(x);
    const __m256i normal = positive_normal(hx);
    const __m256i subnormal = positive_subnormal(hx);
    const __m256i scaled = _mm256_castps_si256(_mm256_mul_ps(x, _mm256_set1_ps(two_pow_25)));
    const __m256i argument = select(normal, hx, select(subnormal, scaled, splat(0x3f800000)));
    const __m256i k_adjust = _mm256_and_si256(subnormal, splat(static_cast<std::uint32_t>(-25)));
    const __m256i computed = _mm256_castps_si256(log10_of_normal(argument, k_adjust));
    return _mm256_castsi256_ps(select(_mm256_or_si256(normal, subnormal), computed, special_results(hx, positive_nan_bits)));
}

QUORVANE_INLINE __m256 log10_8(__m256 x) {
    const __m256i hx = _mm256_castps_si256(x);
    return all_lanes(positive_normal(hx)) ? log10_of_normal(hx, _mm256_setzero_si256()) : log10_8_with_special_lanes(x);
}

#undef QUORVANE_INLINE

template <__m256 (*function)(__m256)>
void apply(const float* in, float* out, std::size_t n) noexcept {
    std::size_t index = 0;
    for (; index + lanes <= n; index += lanes) _mm256_storeu_ps(out + index, function(_mm256_loadu_ps(in + index)));
    if (index == n) return;
    // The last partial vector: its missing lanes read as 1.0 and are not stored.
    const __m256i position = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i present = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - index)), position);
    const __m256 values = _mm256_blendv_ps(_mm256_set1_ps(1.0f), _mm256_maskload_ps(in + index, present),
                                           _mm256_castsi256_ps(present));
    _mm256_maskstore_ps(out + index, present, function(values));
}

}  // namespace

void log_block_avx2(const float* in, float* out, std::size_t n) noexcept { apply<log8>(in, out, n); }

void log10_block_avx2(const float* in, float* out, std::size_t n) noexcept { apply<log10_8>(in, out, n); }

}  // namespace quorvane::logarithms

#endif
