/*
 * Checks how checked_metrics_document turns a check kind and a list of metric names into the text
 * of a JSON array of report keys. Accepted selections are compared as whole strings, so order,
 * spelling and spacing all count. Refused selections must give an error of class usage instead of
 * a document.
 */
#include "core/checks/checked_metrics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

struct CoveredCase {
    const char* kind;
    std::vector<std::string> names;
    const char* expected;  // the report keys as a JSON array
};

class CheckedMetricsTest : public ::testing::TestWithParam<CoveredCase> {};

// Repeats collapse onto their first position: LpNorm, ClassImbalance, LpNorm must give two keys
// with LpNorm first. An empty list gives "[]" and not an error.
TEST_P(CheckedMetricsTest, names_give_the_report_keys_compared_once_in_first_order) {
    const auto document = checked_metrics_document(GetParam().kind, GetParam().names);
    ASSERT_TRUE(document.has_value()) << document.error().message;
    EXPECT_EQ(*document, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, CheckedMetricsTest,
    ::testing::Values(
        CoveredCase{"data-bias", {"LpNorm", "ClassImbalance", "LpNorm"}, R"(["LpNorm","ClassImbalance"])"},
        // A list name that differs from its report key.
        CoveredCase{"data-bias", {"TotalVariationDistance"}, R"(["TotalVarationDistance"])"},
        CoveredCase{"model-bias", {}, "[]"},
        CoveredCase{"regression", {"RSquared", "MeanSquaredError"}, R"(["RSquared","MeanSquaredError"])"},
        CoveredCase{"logistic", {"LogLoss", "Accuracy"}, R"(["LogLoss","Accuracy"])"}));

struct RefusedCase {
    const char* kind;
    std::vector<std::string> names;
};

class CheckedMetricsRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CheckedMetricsRefusedTest, a_name_or_kind_the_check_refuses_is_an_error) {
    const auto document = checked_metrics_document(GetParam().kind, GetParam().names);
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error().error_class, ErrorClass::usage);
}

// Accuracy and LogLoss are accepted together under "logistic", so the first row shows that the
// kind decides which names are allowed.
INSTANTIATE_TEST_SUITE_P(Refusals, CheckedMetricsRefusedTest,
                         ::testing::Values(RefusedCase{"classification", {"Accuracy", "LogLoss"}},
                                           RefusedCase{"data-bias", {"DisparateImpact"}},
                                           RefusedCase{"fairness", {"LpNorm"}}));

}  // namespace
}  // namespace quorvane
