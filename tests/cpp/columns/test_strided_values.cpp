// The performance analyses read plain arrays in place through StridedValues: over every element
// type, forward, strided and reversed views must give the results of float vectors holding the
// items as they reach 32 bits through a double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/analyses/one_call.hpp"
#include "core/columns/strided_values.hpp"
#include "../analyses/metric_expectations.hpp"

namespace quorvane {
namespace {

using testing_support::expect_same_results;

// Elements laid out `step` apart (negative: walked from the back), as NumPy views are.
template <class Element>
struct Layout {
    std::vector<Element> storage;
    DirectArray array;
    std::vector<float> floats;  // what the iteration path reads: through a double, then to float

    // Lays the values out so that item i sits i * step elements from the base, whatever the sign
    // of step. Three doubles at step -2 take slots 4, 2 and 0 of a seven-element storage, the base
    // is slot 4 and the byte stride is -16.
    Layout(const std::vector<Element>& values, std::ptrdiff_t step) {
        const std::size_t stride = static_cast<std::size_t>(step < 0 ? -step : step);
        // The spare element keeps storage non-empty when there are no values.
        storage.assign(values.size() * stride + 1, Element{});
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::size_t slot = step < 0 ? (values.size() - 1 - i) * stride : i * stride;
            storage[slot] = values[i];
            // The detour through double matters for 64-bit integers, which can round twice on the
            // way and end on another float than a direct conversion gives.
            floats.push_back(static_cast<float>(static_cast<double>(values[i])));
        }
        const char* base = reinterpret_cast<const char*>(storage.data());
        // With no values, size() - 1 would wrap around, so the base then stays at the start.
        if (step < 0) base += (values.size() == 0 ? 0 : (values.size() - 1) * stride) * sizeof(Element);
        array = DirectArray{base, values.size(), step * static_cast<std::ptrdiff_t>(sizeof(Element)),
                            DirectType::float64};
    }
    // The view reads through a pointer into storage, so the Layout must outlive it. The element
    // type comes from the template argument.
    StridedValues<Element, double> view() const { return StridedValues<Element, double>(array); }
};

template <class Pred, class Truth>
void expect_all_analyses_agree(const std::vector<Pred>& pred, const std::vector<Truth>& truth) {
    for (const std::ptrdiff_t step : {1, 3, -1, -2}) {
        SCOPED_TRACE(step);
        const Layout<Pred> p(pred, step);
        // Truth runs in the opposite direction to the predictions, so pairs match only if both
        // views follow their own stride.
        const Layout<Truth> t(truth, -step);
        expect_same_results(regression_analysis(p.view(), t.view()), regression_analysis(p.floats, t.floats));
        expect_same_results(classification_analysis(p.view(), t.view()),
                            classification_analysis(p.floats, t.floats));
        expect_same_results(logistic_regression_analysis(p.view(), t.view(), 0.5f),
                            logistic_regression_analysis(p.floats, t.floats, 0.5f));
    }
}

TEST(StridedSources, FloatingElementsMatchTheFloatVectorPath) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 1e39 exceeds the float range and becomes infinity, while 1 + 2^-23 is the next float above 1
    // and must not collapse to 1.
    expect_all_analyses_agree<double, double>({0.1, 1.0, -0.0, 2.5, 1e39, 0.0, 1.0 + 0x1p-23},
                                             {1.0, 0.0, 1.0, 2.0, 3.0, -inf, 1.0});
    expect_all_analyses_agree<float, double>({0.9f, 0.2f, 0.6f, 0.4f, 1e-45f}, {1.0, 0.0, 0.0, 1.0, 0.0});
    expect_all_analyses_agree<double, float>({std::nan(""), 0.5, 0.25}, {1.0f, 0.0f, 1.0f});
}

TEST(StridedSources, IntegerElementsRoundThroughADouble) {
    // As a double this loses its final 1 and lies exactly halfway between two floats, so it rounds
    // to even, 2^60. Converted directly to float it would round up to 2^60 + 2^37.
    constexpr std::int64_t big = (std::int64_t{1} << 60) + (std::int64_t{1} << 36) + 1;
    expect_all_analyses_agree<std::int64_t, std::int64_t>(
        {std::numeric_limits<std::int64_t>::min(), 16777217, 1, 0, big},
        {std::numeric_limits<std::int64_t>::max(), 1, 1, 0, 2});
    expect_all_analyses_agree<std::int16_t, std::int32_t>({-32768, 32767, 1, 0}, {-2147483647 - 1, 2147483647, 1, 0});
    expect_all_analyses_agree<std::int32_t, std::int16_t>({1, 0, 1}, {1, 1, 0});
}

TEST(StridedSources, LengthAndEmptinessFailuresMatch) {
    expect_all_analyses_agree<double, double>({}, {});
    expect_all_analyses_agree<double, std::int64_t>({1.0}, {});
}

TEST(StridedSources, BroadcastViewRepeatsOneElement) {
    const double value = 0.75;
    // A stride of 0 makes all four positions read the one double, and 0.75 is exact in float.
    const DirectArray array{reinterpret_cast<const char*>(&value), 4, 0, DirectType::float64};
    const std::vector<float> floats(4, 0.75f);
    expect_same_results(
        regression_analysis(StridedValues<double, double>(array), StridedValues<double, double>(array)),
        regression_analysis(floats, floats));
}

}  // namespace
}  // namespace quorvane
