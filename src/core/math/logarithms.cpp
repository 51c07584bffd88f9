/*
 * Computes float logarithms one value at a time and routes array calls to a scalar, AVX2 or
 * AVX-512 loop. The single-value functions answer special inputs first and pass the rest to a
 * table-and-polynomial core, which the base-10 version also reaches through the natural one. Array
 * calls without an implementation use a kernel pair resolved on first use from the CPU's supported
 * list; calls that name one look it up each time.
 */
#include "logarithms.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/math/cpu_features.hpp"
#include "logarithms_internal.hpp"

namespace quorvane {

namespace {

using namespace logarithms;

std::uint32_t bits_of(float x) noexcept { return std::bit_cast<std::uint32_t>(x); }
float float_of(std::uint32_t bits) noexcept { return std::bit_cast<float>(bits); }

// logf for the bits of a positive normal float; the operations in the library's order.
float log_of_normal(std::uint32_t ix) noexcept {
    const std::uint32_t tmp = ix - table_offset;
    // Keeps the four bits just below the exponent field. For x = 8, tmp is 0x01cd0000, giving i =
    // 9 and k = 3, and iz becomes the bits of 1.0, so the result is 3 * ln2.
    const std::uint32_t i = (tmp >> (23 - table_bits)) % 16;
    const std::int32_t k = static_cast<std::int32_t>(tmp) >> 23;
    const std::uint32_t iz = ix - (tmp & (0x1ffu << 23));
    const double invc = inverse_centre[i];
    const double logc = log_centre[i];
    const double z = static_cast<double>(float_of(iz));
    const double r = z * invc - 1;
    const double y0 = logc + static_cast<double>(k) * ln2;
    const double r2 = r * r;
    double y = poly_a1 * r + poly_a2;
    y = poly_a0 * r2 + y;
    y = y * r2 + (y0 + r);
    return static_cast<float>(y);
}

void log_block_scalar(const float* in, float* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = log_f32(in[i]);
}

void log10_block_scalar(const float* in, float* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = log10_f32(in[i]);
}

struct Kernels {
    BlockKernel log;
    BlockKernel log10;
};

// Does not check the CPU: the caller must pass a supported implementation. Off x86-64 every value
// falls back to the scalar pair.
Kernels kernels_of(LogImplementation implementation) noexcept {
    switch (implementation) {
        case LogImplementation::scalar: break;
#if defined(__x86_64__)
        case LogImplementation::avx2: return {log_block_avx2, log10_block_avx2};
        case LogImplementation::avx512: return {log_block_avx512, log10_block_avx512};
#else
        case LogImplementation::avx2:
        case LogImplementation::avx512: break;
#endif
    }
    return {log_block_scalar, log10_block_scalar};
}

struct Supported {
    std::array<LogImplementation, 3> list{};
    std::size_t size = 0;
};

Supported detect_supported() noexcept {
    Supported supported;
    // Scalar goes in unconditionally, so the list is never empty, and the order matters because
    // best_log_implementation takes the last entry.
    supported.list[supported.size++] = LogImplementation::scalar;
#if defined(__x86_64__)
    if (cpu_has_avx2()) supported.list[supported.size++] = LogImplementation::avx2;
    if (cpu_has_avx512()) supported.list[supported.size++] = LogImplementation::avx512;
#endif
    return supported;
}

const Supported& supported() noexcept {
    static const Supported supported = detect_supported();
    return supported;
}

const Kernels& best_kernels() noexcept {
    static const Kernels kernels = kernels_of(best_log_implementation());
    return kernels;
}

}  // namespace

float log_f32(float x) noexcept {
    std::uint32_t ix = bits_of(x);
    // The library returns +0 here directly (its sign fix for downward rounding).
    if (ix == 0x3f800000) return 0.0f;
    // The unsigned subtraction wraps for inputs below the smallest normal, so one comparison
    // catches zeros, subnormals, infinity, NaNs and everything with the sign bit set.
    if (ix - 0x00800000 >= 0x7f800000 - 0x00800000) {
        if (ix * 2 == 0) return float_of(minus_infinity_bits);
        if (ix == plus_infinity_bits) return x;
        // Must precede the sign test, or a NaN with its sign bit set would lose its payload to the
        // default NaN.
        if (std::isnan(x)) return float_of(ix | quiet_bit);
        if (ix & 0x80000000) return float_of(default_nan_bits);
        // Subnormal: scaled to a normal float, the exponent corrected in its bits.
        ix = bits_of(x * 0x1p23f) - (23u << 23);
    }
    return log_of_normal(ix);
}

float log10_f32(float x) noexcept {
    std::int32_t hx = std::bit_cast<std::int32_t>(x);
    // The library's wrapper answers NaNs (through the core, which returns them quieted), zeros and
    // negatives before the core formula.
    if (std::isnan(x)) return float_of(static_cast<std::uint32_t>(hx) | quiet_bit);
    if (x <= 0.0f) return float_of(x == 0.0f ? minus_infinity_bits : positive_nan_bits);
    std::int32_t k = 0;
    if (hx < 0x00800000) {
        k -= 25;
        x *= two_pow_25;
        hx = std::bit_cast<std::int32_t>(x);
    }
    if (hx >= 0x7f800000) return x + x;
    k += (hx >> 23) - 127;
    // i is 1 when k is negative, moving m into [0.5, 1). For 0.9, k = -1 and y = 0, so no exponent
    // term has to cancel against the logarithm.
    const std::int32_t i = static_cast<std::int32_t>((static_cast<std::uint32_t>(k) & 0x80000000) >> 31);
    hx = (hx & 0x007fffff) | ((0x7f - i) << 23);
    const float y = static_cast<float>(k + i);
    const float z = y * log10_2lo + inverse_ln10 * log_f32(std::bit_cast<float>(hx));
    return z + y * log10_2hi;
}

std::span<const LogImplementation> supported_log_implementations() noexcept {
    const Supported& list = supported();
    // The span points into a function-local static, so it stays valid after the call returns.
    return {list.list.data(), list.size};
}

LogImplementation best_log_implementation() noexcept { return supported_log_implementations().back(); }

const char* log_implementation_name(LogImplementation implementation) noexcept {
    switch (implementation) {
        case LogImplementation::scalar: return "scalar";
        case LogImplementation::avx2: return "avx2";
        case LogImplementation::avx512: return "avx512";
    }
    return "unknown";
}

void log_f32_block(const float* in, float* out, std::size_t n) noexcept { best_kernels().log(in, out, n); }

void log10_f32_block(const float* in, float* out, std::size_t n) noexcept { best_kernels().log10(in, out, n); }

void log_f32_block(LogImplementation implementation, const float* in, float* out, std::size_t n) noexcept {
    kernels_of(implementation).log(in, out, n);
}

void log10_f32_block(LogImplementation implementation, const float* in, float* out, std::size_t n) noexcept {
    kernels_of(implementation).log10(in, out, n);
}

}  // namespace quorvane
