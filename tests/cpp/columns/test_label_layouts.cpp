// The bias gathers read label columns in place in one pass: over every element kind and layout
// (contiguous, strided, reversed), on one part of the rows and on several (a part per thread), equal
// values must give the counts, modes and metrics of the same values held as converted items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/analyses/family.hpp"
#include "core/analyses/one_call.hpp"
#include "core/columns/column.hpp"
#include "core/parallel/parallel.hpp"
#include "../analyses/metric_expectations.hpp"

namespace quorvane {
namespace {

using testing_support::expect_same_results;

// Small integers, so every element kind holds them exactly: a three-valued feature (threshold
// mode), 0/1 truth and prediction (label mode), and a feature that is 0/1 but for its last row,
// whose third key is found only by the last part (threshold mode after all).
struct Values {
    std::vector<std::int64_t> feature, truth, prediction;
};

Values values_of(std::size_t rows, bool late_third_key) {
    Values values;
    std::uint64_t state = 88172645463325252ull;
    const auto next = [&state] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    for (std::size_t i = 0; i < rows; ++i) {
        const std::uint64_t r = next();
        values.feature.push_back(late_third_key ? static_cast<std::int64_t>(r % 2) : static_cast<std::int64_t>(r % 3));
        values.truth.push_back(static_cast<std::int64_t>((r >> 8) % 2));
        values.prediction.push_back(static_cast<std::int64_t>((r >> 16) % 5 < 2));
    }
    if (late_third_key && rows > 0) values.feature.back() = 2;
    return values;
}

// The values as elements of type `type`, `step` elements apart (negative: walked from the back).
struct Laid {
    std::vector<char> storage;
    LabelInput input;
};

template <class Element>
Laid lay_out(const std::vector<std::int64_t>& values, std::ptrdiff_t step, ElementKind kind, LabelArgument argument,
             DirectType type) {
    Laid laid;
    const std::size_t stride = static_cast<std::size_t>(step < 0 ? -step : step);
    laid.storage.assign((values.size() * stride + 1) * sizeof(Element), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t slot = step < 0 ? (values.size() - 1 - i) * stride : i * stride;
        const auto element = static_cast<Element>(values[i]);
        std::memcpy(laid.storage.data() + slot * sizeof(Element), &element, sizeof element);
    }
    const char* base = laid.storage.data();
    if (step < 0 && !values.empty()) base += (values.size() - 1) * stride * sizeof(Element);
    laid.input = {LabelColumn{kind, DirectArray{base, values.size(), step * static_cast<std::ptrdiff_t>(sizeof(Element)), type}},
                  std::move(argument), std::nullopt};
    return laid;
}

Laid lay_out(const std::vector<std::int64_t>& values, DirectType type, std::ptrdiff_t step, std::int64_t argument) {
    const auto floating = [&](auto element) {
        return lay_out<decltype(element)>(values, step, ElementKind::floating,
                                          LabelArgument(static_cast<double>(argument)), type);
    };
    const auto integer = [&](auto element) {
        return lay_out<decltype(element)>(values, step, ElementKind::integer, LabelArgument(argument), type);
    };
    switch (type) {
        case DirectType::float64: return floating(double{});
        case DirectType::float32: return floating(float{});
        case DirectType::int16: return integer(std::int16_t{});
        case DirectType::int32: return integer(std::int32_t{});
        case DirectType::int64: break;
    }
    return integer(std::int64_t{});
}

// The same values as the interpreter's converted items: a vector of 64-bit integers.
LabelInput converted(const std::vector<std::int64_t>& values, std::int64_t argument) {
    return {LabelColumn{ElementKind::integer, values}, LabelArgument(argument), std::nullopt};
}

using Case = std::tuple<DirectType, std::ptrdiff_t, std::size_t, bool>;

class LabelLayouts : public testing::TestWithParam<Case> {};

TEST_P(LabelLayouts, EqualValuesGiveEqualBiasResults) {
    const auto [type, step, rows, late_third_key] = GetParam();
    const Values values = values_of(rows, late_third_key);
    const Laid feature = lay_out(values.feature, type, step, 1);
    const Laid truth = lay_out(values.truth, type, -step, 1);
    const Laid prediction = lay_out(values.prediction, type, step, 1);
    const LabelInput feature_items = converted(values.feature, 1);
    const LabelInput truth_items = converted(values.truth, 1);
    const LabelInput prediction_items = converted(values.prediction, 1);

    const auto pre = DataBias::gather(Totals::both, feature.input, truth.input);
    const auto pre_items = DataBias::gather(Totals::both, feature_items, truth_items);
    ASSERT_TRUE(pre && pre_items);
    EXPECT_EQ(to_record<DataBias>(*pre), to_record<DataBias>(*pre_items));
    EXPECT_EQ(pre->feature_mode, LabelMode::threshold);
    EXPECT_EQ(pre->ground_truth_mode, LabelMode::label);
    expect_same_results(analyse_columns<DataBias>(feature.input, truth.input),
                        analyse_columns<DataBias>(feature_items, truth_items));

    const auto post = ModelBias::gather(Totals::both, feature.input, truth.input, prediction.input);
    const auto post_items = ModelBias::gather(Totals::both, feature_items, truth_items, prediction_items);
    ASSERT_TRUE(post && post_items);
    EXPECT_EQ(to_record<ModelBias>(*post), to_record<ModelBias>(*post_items));
    expect_same_results(analyse_columns<ModelBias>(feature.input, truth.input, prediction.input),
                        analyse_columns<ModelBias>(feature_items, truth_items, prediction_items));
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    const auto [type, step, rows, late_third_key] = info.param;
    static constexpr const char* names[] = {"float64", "float32", "int16", "int32", "int64"};
    return std::string(names[static_cast<int>(type)]) + (step < 0 ? "_reversed" : step == 1 ? "_contiguous" : "_strided") +
           "_" + std::to_string(rows) + (late_third_key ? "_late_third_key" : "");
}

// Past kParallelRows the rows are split into parts, whose profiles and counts are merged.
INSTANTIATE_TEST_SUITE_P(
    ElementKinds, LabelLayouts,
    testing::Combine(testing::Values(DirectType::float64, DirectType::float32, DirectType::int16, DirectType::int32,
                                     DirectType::int64),
                     testing::Values(std::ptrdiff_t{1}, std::ptrdiff_t{3}, std::ptrdiff_t{-1}),
                     testing::Values(std::size_t{1000}, kParallelRows + 4099), testing::Bool()),
    case_name);

// A column gathered in pieces takes the mode of its whole merged profile, not its own.
TEST(LabelLayouts, AModeDecidedBeforehandOverridesTheDistinctCount) {
    const Values values = values_of(kParallelRows + 10, false);
    LabelInput feature = converted(values.feature, 1);
    feature.mode = LabelMode::label;
    const auto statistics = DataBias::gather(Totals::both, feature, converted(values.truth, 1));
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->feature_mode, LabelMode::label);
    EXPECT_EQ(statistics->facet_a.rows, static_cast<std::uint64_t>(std::count(values.feature.begin(), values.feature.end(), 1)));
}

}  // namespace
}  // namespace quorvane
