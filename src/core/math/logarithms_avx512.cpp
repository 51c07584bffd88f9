// The logarithms over arrays, 16 floats at a time with AVX-512. Compiled with -mavx512f -mavx512dq
// -mavx512bw -mavx512vl (x86-64 only) and called only when the CPU has them. These instruction sets
// include FMA: contraction must stay off, so every double and float operation rounds as in the
// scalar code.
#if defined(__x86_64__)

// g++ 12 reports its own intrinsics' undefined-vector placeholders as uninitialized when they
// are inlined (fixed in g++ 13); nothing in this file reads an uninitialized value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstddef>
#include <cstdint>

#include "logarithms_internal.hpp"

namespace quorvane::logarithms {

namespace {

constexpr int lanes = 16;

#define QUORVANE_INLINE [[gnu::always_inline]] inline

QUORVANE_INLINE __m512i splat(std::uint32_t bits) { return _mm512_set1_epi32(static_cast<int>(bits)); }

// A 16-entry double table in two registers, looked up for 8 lanes with one permute (which uses
// the low 4 bits of each index).
QUORVANE_INLINE __m512d look_up(const double (&table)[16], __m512i index) {
    return _mm512_permutex2var_pd(_mm512_load_pd(table), index, _mm512_load_pd(table + 8));
}

// The library's logf polynomial for 8 lanes: z the reduced argument, i the table index, k the
// exponent.
QUORVANE_INLINE __m256 log_polynomial(__m256 z_float, __m256i i, __m256i k) {
    const __m512i index = _mm512_cvtepu32_epi64(i);
    const __m512d invc = look_up(inverse_centre, index);
    const __m512d logc = look_up(log_centre, index);
    const __m512d z = _mm512_cvtps_pd(z_float);
    const __m512d r = _mm512_sub_pd(_mm512_mul_pd(z, invc), _mm512_set1_pd(1.0));
    const __m512d y0 = _mm512_add_pd(logc, _mm512_mul_pd(_mm512_cvtepi32_pd(k), _mm512_set1_pd(ln2)));
    const __m512d r2 = _mm512_mul_pd(r, r);
    __m512d y = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(poly_a1), r), _mm512_set1_pd(poly_a2));
    y = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(poly_a0), r2), y);
    y = _mm512_add_pd(_mm512_mul_pd(y, r2), _mm512_add_pd(y0, r));
    return _mm512_cvtpd_ps(y);
}

// logf of 16 lanes of positive normal float bits.
QUORVANE_INLINE __m512 log_of_normal(__m512i ix) {
    const __m512i tmp = _mm512_sub_epi32(ix, splat(table_offset));
    const __m512i i = _mm512_srli_epi32(tmp, 23 - table_bits);  // the permute uses bits 0-3
    const __m512i k = _mm512_srai_epi32(tmp, 23);
    const __m512i iz = _mm512_sub_epi32(ix, _mm512_and_si512(tmp, splat(0x1ffu << 23)));
    const __m512 z = _mm512_castsi512_ps(iz);
    const __m256 low = log_polynomial(_mm512_castps512_ps256(z), _mm512_castsi512_si256(i), _mm512_castsi512_si256(k));
    const __m256 high = log_polynomial(_mm512_extractf32x8_ps(z, 1), _mm512_extracti64x4_epi64(i, 1),
                                       _mm512_extracti64x4_epi64(k, 1));
    return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
}

// Lanes whose bits are those of a positive normal float, and of a positive subnormal one.
QUORVANE_INLINE __mmask16 positive_normal(__m512i ix) {
    return _mm512_cmplt_epu32_mask(_mm512_sub_epi32(ix, splat(0x00800000)), splat(0x7f800000 - 0x00800000));
}
QUORVANE_INLINE __mmask16 positive_subnormal(__m512i ix) {
    return _mm512_cmplt_epu32_mask(_mm512_sub_epi32(ix, splat(1)), splat(0x007fffff));
}

// Results for lanes that are not positive finite numbers: `negative` for negative numbers and
// -inf, -inf for zeros, +inf for +inf, and NaNs quiet, as every operation on a NaN returns it.
QUORVANE_INLINE __m512i special_results(__m512i ix, std::uint32_t negative) {
    const __m512i magnitude = _mm512_and_si512(ix, splat(0x7fffffff));
    __m512i special = splat(negative);
    special = _mm512_mask_mov_epi32(special, _mm512_cmpeq_epi32_mask(ix, splat(plus_infinity_bits)),
                                    splat(plus_infinity_bits));
    special = _mm512_mask_mov_epi32(special, _mm512_cmpeq_epi32_mask(magnitude, _mm512_setzero_si512()),
                                    splat(minus_infinity_bits));
    const __mmask16 nan = _mm512_cmpgt_epu32_mask(magnitude, splat(plus_infinity_bits));
    return _mm512_mask_or_epi32(special, nan, ix, splat(quiet_bit));
}

// A vector with at least one lane that is not a positive normal float: kept out of the main loop.
[[gnu::noinline]] __m512 log16_with_special_lanes(__m512 x) {
    const __m512i ix = _mm512_castps_si512(x);
    const __mmask16 normal = positive_normal(ix);
    const __mmask16 subnormal = positive_subnormal(ix);
    // Subnormals scaled to normal floats with the exponent corrected in their bits, as the library
    // does; other special lanes go through as 1.0 and are replaced.
    const __m512i scaled =
        _mm512_sub_epi32(_mm512_castps_si512(_mm512_mul_ps(x, _mm512_set1_ps(0x1p23f))), splat(23u << 23));
    __m512i argument = _mm512_mask_mov_epi32(splat(0x3f800000), normal, ix);
    argument = _mm512_mask_mov_epi32(argument, subnormal, scaled);
    const __m512i computed = _mm512_castps_si512(log_of_normal(argument));
    return _mm512_castsi512_ps(_mm512_mask_mov_epi32(special_results(ix, default_nan_bits), normal | subnormal, computed));
}

QUORVANE_INLINE __m512 log16(__m512 x) {
    const __m512i ix = _mm512_castps_si512(x);
    return positive_normal(ix) == 0xffff ? log_of_normal(ix) : log16_with_special_lanes(x);
}

// log10f's core for bits hx of a positive normal float and its exponent adjustment (-25 for a
// scaled subnormal): x = 2^y m, then the float combination in the library's order.
QUORVANE_INLINE __m512 log10_of_normal(__m512i hx, __m512i k_adjust) {
    const __m512i k = _mm512_add_epi32(k_adjust, _mm512_sub_epi32(_mm512_srli_epi32(hx, 23), splat(127)));
    const __m512i i = _mm512_srli_epi32(k, 31);
    const __m512i m = _mm512_or_si512(_mm512_and_si512(hx, splat(0x007fffff)),
                                      _mm512_slli_epi32(_mm512_sub_epi32(splat(0x7f), i), 23));
    const __m512 y = _mm512_cvtepi32_ps(_mm512_add_epi32(k, i));
    const __m512 log_m = log_of_normal(m);
    const __m512 z = _mm512_add_ps(_mm512_mul_ps(y, _mm512_set1_ps(log10_2lo)),
                                   _mm512_mul_ps(_mm512_set1_ps(inverse_ln10), log_m));
    return _mm512_add_ps(z, _mm512_mul_ps(y, _mm512_set1_ps(log10_2hi)));
}

[[gnu::noinline]] __m512 log10_16_with_special_lanes(__m512 x) {
    const __m512i hx = _mm512_castps_si512(x);
    const __mmask16 normal = positive_normal(hx);
    const __mmask16 subnormal = positive_subnormal(hx);
    const __m512i scaled = _mm512_castps_si512(_mm512_mul_ps(x, _mm512_set1_ps(two_pow_25)));
    __m512i argument = _mm512_mask_mov_epi32(splat(0x3f800000), normal, hx);
    argument = _mm512_mask_mov_epi32(argument, subnormal, scaled);
    const __m512i k_adjust = _mm512_maskz_mov_epi32(subnormal, splat(static_cast<std::uint32_t>(-25)));
    const __m512i computed = _mm512_castps_si512(log10_of_normal(argument, k_adjust));
    return _mm512_castsi512_ps(_mm512_mask_mov_epi32(special_results(hx, positive_nan_bits), normal | subnormal, computed));
}

QUORVANE_INLINE __m512 log10_16(__m512 x) {
    const __m512i hx = _mm512_castps_si512(x);
    return positive_normal(hx) == 0xffff ? log10_of_normal(hx, _mm512_setzero_si512()) : log10_16_with_special_lanes(x);
}

#undef QUORVANE_INLINE

template <__m512 (*function)(__m512)>
void apply(const float* in, float* out, std::size_t n) noexcept {
    std::size_t index = 0;
    for (; index + lanes <= n; index += lanes) _mm512_storeu_ps(out + index, function(_mm512_loadu_ps(in + index)));
    if (index == n) return;
    // The last partial vector: its missing lanes read as 1.0 and are not stored.
    const __mmask16 present = static_cast<__mmask16>((1u << (n - index)) - 1);
    const __m512 values = _mm512_mask_loadu_ps(_mm512_set1_ps(1.0f), present, in + index);
    _mm512_mask_storeu_ps(out + index, present, function(values));
}

}  // namespace

void log_block_avx512(const float* in, float* out, std::size_t n) noexcept { apply<log16>(in, out, n); }

void log10_block_avx512(const float* in, float* out, std::size_t n) noexcept { apply<log10_16>(in, out, n); }

}  // namespace quorvane::logarithms

#endif
