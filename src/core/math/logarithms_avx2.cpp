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

#include <cstddef>
#include <cstdint>

#include "logarithms_internal.hpp"

namespace quorvane::logarithms {

namespace {

constexpr int lanes = 8;

__m256i splat(std::uint32_t bits) { return _mm256_set1_epi32(static_cast<int>(bits)); }

// The library's logf polynomial for 4 lanes: z the reduced argument, i the table index, k the
// exponent.
__m128 log_polynomial(__m128 z_float, __m128i i, __m128i k) {
    const __m256d invc = _mm256_i32gather_pd(inverse_centre, i, 8);
    const __m256d logc = _mm256_i32gather_pd(log_centre, i, 8);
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
__m256 log_of_normal(__m256i ix) {
    const __m256i tmp = _mm256_sub_epi32(ix, splat(table_offset));
    const __m256i i = _mm256_and_si256(_mm256_srli_epi32(tmp, 23 - table_bits), splat(15));
    const __m256i k = _mm256_srai_epi32(tmp, 23);
    const __m256i iz = _mm256_sub_epi32(ix, _mm256_and_si256(tmp, splat(0x1ffu << 23)));
    const __m256 z = _mm256_castsi256_ps(iz);
    const __m128 low = log_polynomial(_mm256_castps256_ps128(z), _mm256_castsi256_si128(i), _mm256_castsi256_si128(k));
    const __m128 high = log_polynomial(_mm256_extractf128_ps(z, 1), _mm256_extracti128_si256(i, 1),
                                       _mm256_extracti128_si256(k, 1));
    return _mm256_set_m128(high, low);
}

// Lanes whose bits are those of a positive normal float, and of a positive subnormal one.
__m256i positive_normal(__m256i ix) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(ix, splat(0x007fffff)), _mm256_cmpgt_epi32(splat(0x7f800000), ix));
}
__m256i positive_subnormal(__m256i ix) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(ix, _mm256_setzero_si256()), _mm256_cmpgt_epi32(splat(0x00800000), ix));
}
bool all_lanes(__m256i mask) { return _mm256_movemask_ps(_mm256_castsi256_ps(mask)) == 0xff; }

__m256i select(__m256i mask, __m256i if_set, __m256i if_clear) { return _mm256_blendv_epi8(if_clear, if_set, mask); }

// NaN lanes: the input made quiet, as every operation on a NaN returns it.
__m256i with_quiet_nans(__m256i ix, __m256i result) {
    const __m256i nan = _mm256_cmpgt_epi32(_mm256_and_si256(ix, splat(0x7fffffff)), splat(plus_infinity_bits));
    return select(nan, _mm256_or_si256(ix, splat(quiet_bit)), result);
}

__m256 log8(__m256 x) {
    const __m256i ix = _mm256_castps_si256(x);
    const __m256i normal = positive_normal(ix);
    if (all_lanes(normal)) return log_of_normal(ix);

    const __m256i subnormal = positive_subnormal(ix);
    // Subnormals scaled to normal floats with the exponent corrected in their bits, as the library
    // does; other special lanes go through as 1.0 and are replaced below.
    const __m256i scaled =
        _mm256_sub_epi32(_mm256_castps_si256(_mm256_mul_ps(x, _mm256_set1_ps(0x1p23f))), splat(23u << 23));
    const __m256i argument = select(normal, ix, select(subnormal, scaled, splat(0x3f800000)));
    const __m256i computed = _mm256_castps_si256(log_of_normal(argument));

    const __m256i magnitude = _mm256_and_si256(ix, splat(0x7fffffff));
    __m256i special = splat(default_nan_bits);  // negative numbers and -inf
    special = select(_mm256_cmpeq_epi32(ix, splat(plus_infinity_bits)), splat(plus_infinity_bits), special);
    special = select(_mm256_cmpeq_epi32(magnitude, _mm256_setzero_si256()), splat(minus_infinity_bits), special);
    special = with_quiet_nans(ix, special);
    return _mm256_castsi256_ps(select(_mm256_or_si256(normal, subnormal), computed, special));
}

// log10f's core for bits hx of a positive normal float and its exponent adjustment k (-25 for a
// scaled subnormal): x = 2^y m, then the float combination in the library's order.
__m256 log10_of_normal(__m256i hx, __m256i k_adjust) {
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

__m256 log10_8(__m256 x) {
    const __m256i hx = _mm256_castps_si256(x);
    const __m256i normal = positive_normal(hx);
    if (all_lanes(normal)) return log10_of_normal(hx, _mm256_setzero_si256());

    const __m256i subnormal = positive_subnormal(hx);
    const __m256i scaled = _mm256_castps_si256(_mm256_mul_ps(x, _mm256_set1_ps(two_pow_25)));
    const __m256i argument = select(normal, hx, select(subnormal, scaled, splat(0x3f800000)));
    const __m256i k_adjust = _mm256_and_si256(subnormal, splat(static_cast<std::uint32_t>(-25)));
    const __m256i computed = _mm256_castps_si256(log10_of_normal(argument, k_adjust));

    const __m256i magnitude = _mm256_and_si256(hx, splat(0x7fffffff));
    __m256i special = splat(positive_nan_bits);  // negative numbers and -inf
    special = select(_mm256_cmpeq_epi32(hx, splat(plus_infinity_bits)), splat(plus_infinity_bits), special);
    special = select(_mm256_cmpeq_epi32(magnitude, _mm256_setzero_si256()), splat(minus_infinity_bits), special);
    special = with_quiet_nans(hx, special);
    return _mm256_castsi256_ps(select(_mm256_or_si256(normal, subnormal), computed, special));
}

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
