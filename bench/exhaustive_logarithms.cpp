// The project's logf and log10f against the C library's on every one of the 2^32 float bit
// patterns, for every implementation this CPU can run, on all cores. Prints per function and
// implementation the inputs checked and the inputs whose result differs in any bit, with the first
// few of those; exits with 1 if there is any. Built with -fno-builtin: the reference values are
// the library's own calls.
//
// Usage: quorvane_exhaustive_logarithms

#include <gnu/libc-version.h>
#include <math.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "core/math/logarithms.hpp"

namespace {

using quorvane::LogImplementation;

// The pointer is volatile, so it is loaded again for every call and the compiler cannot assume
// which function it reaches; the reference value is therefore computed by a real call at run time.
float (*volatile library_logf)(float) = &::logf;
float (*volatile library_log10f)(float) = &::log10f;

// Needs 64 bits: 2^32 is one more than the largest 32-bit value.
constexpr std::uint64_t all_inputs = std::uint64_t{1} << 32;
// Must divide all_inputs, because check_chunks always processes a full chunk and never shortens
// the last one. Here 2^32 / 2^20 gives exactly 4096 chunks.
constexpr std::size_t chunk = std::size_t{1} << 20;
constexpr std::size_t examples_kept = 5;

struct Tally {
    std::uint64_t checked = 0;
    std::uint64_t mismatches = 0;
    std::vector<std::uint32_t> examples;  // inputs whose results differ
};

// One tally per function (log, log10) and implementation.
struct Tallies {
    std::vector<Tally> log;
    std::vector<Tally> log10;
};

// Compares bit patterns rather than values, so +0 and -0 count as different, and two NaNs match
// only if sign and payload agree. The spans must be equally long, since the length of inputs
// bounds the index into all three.
void compare(std::span<const float> inputs, std::span<const float> expected, std::span<const float> results,
             Tally& tally) {
    tally.checked += inputs.size();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(results[i]) == std::bit_cast<std::uint32_t>(expected[i])) continue;
        ++tally.mismatches;
        if (tally.examples.size() < examples_kept) tally.examples.push_back(std::bit_cast<std::uint32_t>(inputs[i]));
    }
}

// Adds the counts in full but keeps the example limit, so the examples of the tallies merged first
// win. Which inputs are shown can vary between runs with the way chunks fall to threads.
void merge(Tally& into, const Tally& from) {
    into.checked += from.checked;
    into.mismatches += from.mismatches;
    for (std::uint32_t input : from.examples) {
        if (into.examples.size() < examples_kept) into.examples.push_back(input);
    }
}

// Takes chunks of the bit patterns until none is left.
void check_chunks(std::atomic<std::uint64_t>& next_chunk, std::span<const LogImplementation> implementations,
                  Tallies& tallies) {
    std::vector<float> inputs(chunk), expected_log(chunk), expected_log10(chunk), results(chunk);
    for (;;) {
        // fetch_add returns the old value, so each caller gets its own start: 0, 1048576, 2097152
        // and so on. Each thread pushes the counter one chunk past the end before it stops, which
        // 64 bits hold without wrapping.
        const std::uint64_t start = next_chunk.fetch_add(chunk);
        if (start >= all_inputs) return;
        for (std::size_t i = 0; i < chunk; ++i) {
            // The largest sum is 2^32 - 1, so the cast loses nothing. The patterns include NaNs,
            // infinities, subnormals and both zeros.
            inputs[i] = std::bit_cast<float>(static_cast<std::uint32_t>(start + i));
            expected_log[i] = library_logf(inputs[i]);
            expected_log10[i] = library_log10f(inputs[i]);
        }
        for (std::size_t k = 0; k < implementations.size(); ++k) {
            // The results buffer is shared by both functions and all implementations, so each
            // compare has to run before the next block call overwrites it. The expected values are
            // computed once per chunk and reused for every k.
            quorvane::log_f32_block(implementations[k], inputs.data(), results.data(), chunk);
            compare(inputs, expected_log, results, tallies.log[k]);
            quorvane::log10_f32_block(implementations[k], inputs.data(), results.data(), chunk);
            compare(inputs, expected_log10, results, tallies.log10[k]);
        }
    }
}

// A tally stores only input bits, so both results are computed again here, ours as a block of one
// element. Any name other than "logf" selects log10, and the library pointer has to belong to the
// same function.
void print(const char* function, LogImplementation implementation, const Tally& tally, float (*library)(float)) {
    std::printf("%-6s %-8s %12llu %11llu\n", function, quorvane::log_implementation_name(implementation),
                static_cast<unsigned long long>(tally.checked), static_cast<unsigned long long>(tally.mismatches));
    for (std::uint32_t input : tally.examples) {
        const float x = std::bit_cast<float>(input);
        float ours = 0.0f;
        if (std::string_view(function) == "logf") {
            quorvane::log_f32_block(implementation, &x, &ours, 1);
        } else {
            quorvane::log10_f32_block(implementation, &x, &ours, 1);
        }
        std::printf("    input 0x%08x (%a): library 0x%08x, ours 0x%08x\n", input, static_cast<double>(x),
                    std::bit_cast<std::uint32_t>(library(x)), std::bit_cast<std::uint32_t>(ours));
    }
}

}  // namespace

int main() {
    const std::span<const LogImplementation> implementations = quorvane::supported_log_implementations();
    // hardware_concurrency may return 0 when the count is unknown; one worker is then started.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::printf("logf and log10f against the C library (glibc %s), all %llu float bit patterns, %u threads\n",
                gnu_get_libc_version(), static_cast<unsigned long long>(all_inputs), threads);
    std::printf("implementations this CPU runs:");
    for (LogImplementation implementation : implementations) {
        std::printf(" %s", quorvane::log_implementation_name(implementation));
    }
    std::printf("\n");
    // Shows the header before the long run even when stdout is buffered, as in a pipe.
    std::fflush(stdout);

    const auto began = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> next_chunk{0};
    // Sized before any thread starts and not resized afterwards, so the references handed to the
    // workers stay valid. Each worker writes only its own element, which is why the tallies need
    // no lock.
    std::vector<Tallies> per_thread(threads, Tallies{std::vector<Tally>(implementations.size()),
                                                     std::vector<Tally>(implementations.size())});
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        // std::thread copies its arguments, so the shared counter and the thread's tallies go
        // through std::ref; the span is copied but still views the same implementations.
        workers.emplace_back(check_chunks, std::ref(next_chunk), implementations, std::ref(per_thread[t]));
    }
    // All workers must be joined before the merge reads their tallies.
    for (std::thread& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    Tallies total{std::vector<Tally>(implementations.size()), std::vector<Tally>(implementations.size())};
    for (const Tallies& tallies : per_thread) {
        for (std::size_t k = 0; k < implementations.size(); ++k) {
            merge(total.log[k], tallies.log[k]);
            merge(total.log10[k], tallies.log10[k]);
        }
    }
    std::printf("\n%-6s %-8s %12s %11s\n", "func", "impl", "inputs", "mismatches");
    std::uint64_t mismatches = 0;
    for (std::size_t k = 0; k < implementations.size(); ++k) {
        print("logf", implementations[k], total.log[k], library_logf);
        mismatches += total.log[k].mismatches;
    }
    for (std::size_t k = 0; k < implementations.size(); ++k) {
        print("log10f", implementations[k], total.log10[k], library_log10f);
        mismatches += total.log10[k].mismatches;
    }
    std::printf("\n%s: %llu mismatches in %.1f s\n", mismatches == 0 ? "bit-identical" : "DIFFERENT",
                static_cast<unsigned long long>(mismatches), seconds);
    return mismatches == 0 ? 0 : 1;
}
