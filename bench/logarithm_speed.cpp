// Time of the C library's log10f and logf against the project's (scalar, AVX2, AVX-512) over the
// same floats, measured in one run: 10^7 floats (one pass through memory, as a metric kernel reads
// a column) and 10^4 floats in cache, repeated. Prints the best of several runs and the ratio
// library time / our time (above 1: ours is faster), and checks that the results are identical.
// Built with -fno-builtin, so the library loop makes the library calls a kernel makes.
//
// Usage: quorvane_logarithm_speed

#include <math.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/math/logarithms.hpp"

namespace {

using quorvane::LogImplementation;

constexpr int runs = 7;

// Deterministic floats in [1, 1001): the 1 + y of the log-error metrics for y up to 1000.
std::vector<float> positive_floats(std::size_t n) {
    std::vector<float> values(n);
    std::uint64_t state = 0x9e3779b97f4a7c15;
    for (float& value : values) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        value = 1.0f + static_cast<float>(state >> 40) * (1000.0f / 16777216.0f);
    }
    return values;
}

// Best wall time over `runs` runs of `repeats` passes of `pass`, in seconds per pass.
template <class Pass>
double best_seconds(int repeats, Pass pass) {
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto began = std::chrono::steady_clock::now();
        for (int r = 0; r < repeats; ++r) pass();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        best = std::min(best, seconds / repeats);
    }
    return best;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](float x, float y) { return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y); });
}

struct Function {
    const char* name;
    float (*library)(float);
    void (*ours)(LogImplementation, const float*, float*, std::size_t) noexcept;
};

void measure(const Function& function, std::size_t n, int repeats) {
    const std::vector<float> inputs = positive_floats(n);
    std::vector<float> expected(n), results(n);
    float (*const library)(float) = function.library;
    const double library_seconds = best_seconds(repeats, [&] {
        for (std::size_t i = 0; i < n; ++i) expected[i] = library(inputs[i]);
    });
    std::printf("%-7s %-8s %9zu %11.3f %11.2f %8s\n", function.name, "library", n, library_seconds * 1e3,
                library_seconds / static_cast<double>(n) * 1e9, "1.00");
    for (LogImplementation implementation : quorvane::supported_log_implementations()) {
        const double seconds = best_seconds(repeats, [&] { function.ours(implementation, inputs.data(), results.data(), n); });
        std::printf("%-7s %-8s %9zu %11.3f %11.2f %8.2f%s\n", function.name, quorvane::log_implementation_name(implementation),
                    n, seconds * 1e3, seconds / static_cast<double>(n) * 1e9, library_seconds / seconds,
                    same_bits(results, expected) ? "" : "  RESULTS DIFFER");
    }
}

}  // namespace

int main() {
    const Function functions[] = {
        {"log10f", &::log10f, &quorvane::log10_f32_block},
        {"logf", &::logf, &quorvane::log_f32_block},
    };
    std::printf("floats in [1, 1001); best of %d runs; ratio = library time / this time\n", runs);
    std::printf("%-7s %-8s %9s %11s %11s %8s\n", "func", "impl", "floats", "ms/pass", "ns/float", "ratio");
    for (const Function& function : functions) measure(function, 10'000'000, 1);
    for (const Function& function : functions) measure(function, 10'000, 1000);
    return 0;
}
