// The logarithms' constants and the vector kernels' entry points, shared by the scalar unit
// (logarithms.cpp) and the AVX2 and AVX-512 units. Data only: no code here is compiled for a
// particular instruction set.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quorvane::logarithms {

// logf: the C library's published table-driven algorithm (glibc 2.36,
// sysdeps/ieee754/flt-32/e_logf.c and e_logf_data.c). x = 2^k z with z in [offset, 2 offset)
// (as float bits), the range cut into 16 intervals by the top 4 mantissa bits of z - offset; c is
// near an interval's centre, and
//     log(x) = log1p(z/c - 1) + log(c) + k ln2,
// log1p(r) by a degree-4 polynomial in double, evaluated as
//     r2 = r*r;  y = A1*r + A2;  y = A0*r2 + y;  y = y*r2 + (y0 + r)  with y0 = log(c) + k*ln2.
// The constants below are that table's, digit for digit.
inline constexpr int table_bits = 4;
inline constexpr std::uint32_t table_offset = 0x3f330000;

// 1/c and log(c) for the 16 intervals, as separate arrays so that vector code can gather them.
alignas(64) inline constexpr double inverse_centre[16] = {
    0x1.661ec79f8f3bep+0, 0x1.571ed4aaf883dp+0, 0x1.49539f0f010bp+0,  0x1.3c995b0b80385p+0,
    0x1.30d190c8864a5p+0, 0x1.25e227b0b8eap+0,  0x1.1bb4a4a1a343fp+0, 0x1.12358f08ae5bap+0,
    0x1.0953f419900a7p+0, 0x1p+0,               0x1.e608cfd9a47acp-1, 0x1.ca4b31f026aap-1,
    0x1.b2036576afce6p-1, 0x1.9c2d163a1aa2dp-1, 0x1.886e6037841edp-1, 0x1.767dcf5534862p-1,
};
alignas(64) inline constexpr double log_centre[16] = {
    -0x1.57bf7808caadep-2, -0x1.2bef0a7c06ddbp-2, -0x1.01eae7f513a67p-2, -0x1.b31d8a68224e9p-3,
    -0x1.6574f0ac07758p-3, -0x1.1aa2bc79c81p-3,   -0x1.a4e76ce8c0e5ep-4, -0x1.1973c5a611cccp-4,
    -0x1.252f438e10c1ep-5, 0x0p+0,                0x1.aa5aa5df25984p-5,  0x1.c5e53aa362eb4p-4,
    0x1.526e57720db08p-3,  0x1.bc2860d22477p-3,   0x1.1058bc8a07ee1p-2,  0x1.4043057b6ee09p-2,
};
inline constexpr double ln2 = 0x1.62e42fefa39efp-1;
inline constexpr double poly_a0 = -0x1.00ea348b88334p-2;
inline constexpr double poly_a1 = 0x1.5575b0be00b6ap-2;
inline constexpr double poly_a2 = -0x1.ffffef20a4123p-2;

// log10f: the C library's sysdeps/ieee754/flt-32/e_log10f.c (glibc 2.36). x = 2^n m with m in
// [1, 2) for x >= 1 and in [0.5, 1) for x < 1, and, rounding to float at every step in this order,
//     z = n*log10_2lo + inverse_ln10*logf(m);  result = z + n*log10_2hi.
inline constexpr float two_pow_25 = std::bit_cast<float>(std::uint32_t{0x4c000000});
inline constexpr float inverse_ln10 = std::bit_cast<float>(std::uint32_t{0x3ede5bd9});
inline constexpr float log10_2hi = std::bit_cast<float>(std::uint32_t{0x3e9a2080});
inline constexpr float log10_2lo = std::bit_cast<float>(std::uint32_t{0x355427db});

// Results outside the formulas, as x86-64 produces them in the library: (x - x)/(x - x) gives the
// CPU's default NaN for a non-NaN x, and any NaN operation returns its input NaN made quiet.
inline constexpr std::uint32_t default_nan_bits = 0xffc00000;  // logf of a negative number or -inf
inline constexpr std::uint32_t positive_nan_bits = 0x7fc00000;  // log10f's wrapper: NAN for x < 0
inline constexpr std::uint32_t minus_infinity_bits = 0xff800000;
inline constexpr std::uint32_t plus_infinity_bits = 0x7f800000;
inline constexpr std::uint32_t quiet_bit = 0x00400000;

using BlockKernel = void (*)(const float* in, float* out, std::size_t n) noexcept;

#if defined(__x86_64__)
void log_block_avx2(const float* in, float* out, std::size_t n) noexcept;
void log10_block_avx2(const float* in, float* out, std::size_t n) noexcept;
void log_block_avx512(const float* in, float* out, std::size_t n) noexcept;
void log10_block_avx512(const float* in, float* out, std::size_t n) noexcept;
#endif

}  // namespace quorvane::logarithms
