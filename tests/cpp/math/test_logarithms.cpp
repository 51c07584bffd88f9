#include "core/math/logarithms.hpp"

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane {

void PrintTo(LogImplementation implementation, std::ostream* out) { *out << log_implementation_name(implementation); }

namespace {

// The C library's own functions, called through pointers the compiler cannot see through (this
// file is also built with -fno-builtin): every expected value comes from the library at run time.
float (*volatile library_logf)(float) = &::logf;
float (*volatile library_log10f)(float) = &::log10f;

enum class Function { log, log10 };

void PrintTo(Function function, std::ostream* out) { *out << (function == Function::log ? "log" : "log10"); }

float library_value(Function function, float x) {
    return function == Function::log ? library_logf(x) : library_log10f(x);
}

void our_block(Function function, LogImplementation implementation, const float* in, float* out, std::size_t n) {
    if (function == Function::log) {
        log_f32_block(implementation, in, out, n);
    } else {
        log10_f32_block(implementation, in, out, n);
    }
}

float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bits_of(float x) { return std::bit_cast<std::uint32_t>(x); }

std::string hex(std::uint32_t bits) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", bits);
    return text;
}

// Counts the inputs whose result differs in any bit from the library's; reports the first few.
std::size_t mismatches(Function function, std::span<const float> inputs, std::span<const float> results) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::uint32_t expected = bits_of(library_value(function, inputs[i]));
        if (bits_of(results[i]) == expected) continue;
        if (++count <= 10) {
            ADD_FAILURE() << "input " << hex(bits_of(inputs[i])) << ": library " << hex(expected) << ", ours "
                          << hex(bits_of(results[i]));
        }
    }
    return count;
}

// The special values and the edges of the formulas' cases, each with both signs.
std::vector<float> special_values() {
    std::vector<std::uint32_t> magnitudes = {
        0x00000000, 0x7f800000,              // zero, infinity
        0x7fc00000, 0x7fc00001, 0x7fffffff,  // quiet NaNs with payloads
        0x7f800001, 0x7fa5a5a5, 0x7fbfffff,  // signalling NaNs
        0x00000001, 0x00000002, 0x00400000, 0x007fffff,  // subnormals
        0x00800000, 0x00800001, 0x7f7fffff, 0x3f7fffff, 0x3f800000, 0x3f800001,
        0x3f330000, 0x3f32ffff, 0x3eb30000,  // interval edges of the table
    };
    for (std::uint32_t exponent = 0; exponent < 255; ++exponent) magnitudes.push_back(exponent << 23);
    std::vector<float> values;
    for (std::uint32_t magnitude : magnitudes) {
        values.push_back(from_bits(magnitude));
        values.push_back(from_bits(magnitude | 0x80000000));
    }
    for (float power = 1e-45f; power < 3e38f; power *= 10.0f) {
        values.push_back(power);
        values.push_back(-power);
    }
    return values;
}

class LogarithmTest : public testing::TestWithParam<std::tuple<LogImplementation, Function>> {
protected:
    LogImplementation implementation() const { return std::get<0>(GetParam()); }
    Function function() const { return std::get<1>(GetParam()); }

    std::size_t mismatches_on(std::span<const float> inputs) const {
        std::vector<float> results(inputs.size());
        our_block(function(), implementation(), inputs.data(), results.data(), inputs.size());
        return mismatches(function(), inputs, results);
    }
};

// 2^24 bit patterns spread evenly over all 2^32 (multiples of an odd constant, so every sign,
// exponent and low mantissa bit occurs, and neighbouring lanes of a vector differ in kind).
TEST_P(LogarithmTest, SampleOverAllExponentsMatchesLibrary) {
    constexpr std::uint32_t sample_size = 1u << 24;
    constexpr std::uint32_t chunk = 1u << 16;
    std::vector<float> inputs(chunk);
    std::size_t count = 0;
    for (std::uint32_t start = 0; start < sample_size; start += chunk) {
        for (std::uint32_t i = 0; i < chunk; ++i) inputs[i] = from_bits((start + i) * 0x9e3779b1u);
        count += mismatches_on(inputs);
    }
    EXPECT_EQ(count, 0u);
}

// Every float in [0.9375, 1.0625): around 1, where log(x) is smallest relative to x and the
// table's interval with c = 1 holds, including x = 1 itself.
TEST_P(LogarithmTest, EveryFloatNearOneMatchesLibrary) {
    std::vector<float> inputs;
    for (std::uint32_t bits = 0x3f700000; bits < 0x3f880000; ++bits) inputs.push_back(from_bits(bits));
    EXPECT_EQ(mismatches_on(inputs), 0u);
}

TEST_P(LogarithmTest, SpecialValuesMatchLibrary) {
    EXPECT_EQ(mismatches_on(special_values()), 0u);
}

// Every length up to a few vectors, at an unaligned address and in place: the partial last vector
// reads and writes only its own items.
TEST_P(LogarithmTest, EveryLengthWritesExactlyItsItems) {
    const std::vector<float> specials = special_values();
    constexpr float guard = 12345.0f;
    for (std::size_t n = 0; n <= 40; ++n) {
        std::vector<float> inputs(n + 2, guard);
        for (std::size_t i = 0; i < n; ++i) inputs[1 + i] = specials[(7 * i + n) % specials.size()];
        std::vector<float> results(n + 2, guard);
        our_block(function(), implementation(), inputs.data() + 1, results.data() + 1, n);
        EXPECT_EQ(bits_of(results.front()), bits_of(guard)) << "n = " << n;
        EXPECT_EQ(bits_of(results.back()), bits_of(guard)) << "n = " << n;
        EXPECT_EQ(mismatches(function(), std::span(inputs).subspan(1, n), std::span(results).subspan(1, n)), 0u)
            << "n = " << n;

        std::vector<float> in_place = inputs;
        our_block(function(), implementation(), in_place.data() + 1, in_place.data() + 1, n);
        EXPECT_TRUE(std::equal(in_place.begin(), in_place.end(), results.begin(), results.end(),
                               [](float a, float b) { return bits_of(a) == bits_of(b); }))
            << "in place, n = " << n;
    }
}

std::string parameter_name(const testing::TestParamInfo<LogarithmTest::ParamType>& info) {
    return std::string(log_implementation_name(std::get<0>(info.param))) +
           (std::get<1>(info.param) == Function::log ? "_log" : "_log10");
}

INSTANTIATE_TEST_SUITE_P(SupportedImplementations, LogarithmTest,
                         testing::Combine(testing::ValuesIn(supported_log_implementations()),
                                          testing::Values(Function::log, Function::log10)),
                         parameter_name);

// The functions the metric kernels call: the scalar ones and the array ones on the chosen path.
TEST(Logarithms, DefaultPathsMatchLibrary) {
    const std::vector<float> inputs = special_values();
    std::vector<float> logs(inputs.size());
    std::vector<float> log10s(inputs.size());
    log_f32_block(inputs.data(), logs.data(), inputs.size());
    log10_f32_block(inputs.data(), log10s.data(), inputs.size());
    EXPECT_EQ(mismatches(Function::log, inputs, logs), 0u);
    EXPECT_EQ(mismatches(Function::log10, inputs, log10s), 0u);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        logs[i] = log_f32(inputs[i]);
        log10s[i] = log10_f32(inputs[i]);
    }
    EXPECT_EQ(mismatches(Function::log, inputs, logs), 0u);
    EXPECT_EQ(mismatches(Function::log10, inputs, log10s), 0u);
}

}  // namespace
}  // namespace quorvane
