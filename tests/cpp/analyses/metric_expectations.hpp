// Checking an analysis's metric map against expected 32-bit values: exactly (bit pattern, any NaN
// matching any NaN) or within a tolerance for values known only to some decimals; and two results
// against each other, key by key.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error_value.hpp"
#include "core/metric_map.hpp"

namespace quorvane::testing_support {

struct Expected32 {
    std::string key;
    float value;
    double tolerance = 0.0;  // 0: the exact 32-bit value
};

inline bool same_float(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

inline void expect_metrics(const MetricMap& metrics, const std::vector<Expected32>& expected) {
    for (const auto& want : expected) {
        const std::optional<float> got = metrics.find(want.key);
        ASSERT_TRUE(got.has_value()) << "missing key " << want.key;
        if (want.tolerance == 0.0) {
            EXPECT_TRUE(same_float(*got, want.value))
                << want.key << ": got " << *got << " (bits " << std::bit_cast<std::uint32_t>(*got)
                << "), want " << want.value << " (bits " << std::bit_cast<std::uint32_t>(want.value) << ")";
        } else {
            EXPECT_NEAR(*got, want.value, want.tolerance) << want.key;
        }
    }
}

inline std::vector<std::string> keys_of(const MetricMap& metrics) {
    std::vector<std::string> keys;
    for (const auto& entry : metrics) keys.push_back(entry.first);
    return keys;
}

// The value under `key`, NaN (and a failure) when it is missing.
inline float metric(const MetricMap& metrics, const std::string& key) {
    const std::optional<float> value = metrics.find(key);
    EXPECT_TRUE(value.has_value()) << "missing key " << key;
    return value.value_or(NAN);
}

// Both errors with one message, or both maps with the same keys in the same order and the same
// values bit for bit (any NaN matching any NaN).
inline void expect_same_results(const quorvane::Expected<MetricMap>& actual,
                                const quorvane::Expected<MetricMap>& expected) {
    ASSERT_EQ(actual.has_value(), expected.has_value())
        << (actual.has_value() ? expected.error().message : actual.error().message);
    if (!actual) {
        EXPECT_EQ(actual.error().message, expected.error().message);
        return;
    }
    ASSERT_EQ(keys_of(*actual), keys_of(*expected));
    auto want = expected->begin();
    for (const auto& [key, value] : *actual) {
        EXPECT_TRUE(same_float(value, want->second)) << key << ": " << value << " vs " << want->second;
        ++want;
    }
}

}  // namespace quorvane::testing_support
