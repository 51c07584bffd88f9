// Natural and base-10 logarithms of float32 that give, bit for bit, what glibc 2.36's logf and
// log10f give on x86-64 (Debian 12) for every input, so metric results do not depend on the C
// library a user has. Scalar, and over arrays with AVX2 or AVX-512 where the CPU has them.
#pragma once

#include <cstddef>
#include <span>

namespace quorvane {

float log_f32(float x) noexcept;
float log10_f32(float x) noexcept;

// The array code paths. Every one gives the scalar functions' results for every input.
enum class LogImplementation { scalar, avx2, avx512 };

// The implementations this CPU can run, scalar first and the fastest last.
std::span<const LogImplementation> supported_log_implementations() noexcept;
// The one the array functions without an implementation argument use: chosen once per process.
LogImplementation best_log_implementation() noexcept;
const char* log_implementation_name(LogImplementation implementation) noexcept;

// out[i] = log_f32(in[i]) (resp. log10_f32) for i < n; `out` may equal `in`, no other overlap.
void log_f32_block(const float* in, float* out, std::size_t n) noexcept;
void log10_f32_block(const float* in, float* out, std::size_t n) noexcept;

// The same with a given implementation, which must be one of supported_log_implementations().
void log_f32_block(LogImplementation implementation, const float* in, float* out, std::size_t n) noexcept;
void log10_f32_block(LogImplementation implementation, const float* in, float* out, std::size_t n) noexcept;

}  // namespace quorvane
