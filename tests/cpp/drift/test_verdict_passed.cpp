/*
 * Checks that verdict_passed reads back the pass flag from documents made by
 * process_failure_report, and refuses other text with an error instead of reporting false.
 */
#include "core/drift/verdict_passed.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/drift/document.hpp"

namespace quorvane {
namespace {

TEST(VerdictPassedTest, reads_the_documents_the_checks_write) {
    const auto passing = process_failure_report(FailureReport{});
    ASSERT_TRUE(passing.has_value());
    EXPECT_EQ(verdict_passed(*passing).value(), true);

    FailureReport failures;
    failures.set("LpNorm", "Exceeded baseline by: 1");
    const auto failing = process_failure_report(std::move(failures));
    ASSERT_TRUE(failing.has_value());
    EXPECT_EQ(verdict_passed(*failing).value(), false);
}

class VerdictRefusedTest : public ::testing::TestWithParam<std::string> {};

TEST_P(VerdictRefusedTest, other_text_is_not_a_verdict) {
    const auto passed = verdict_passed(GetParam());
    ASSERT_FALSE(passed.has_value());
    EXPECT_EQ(passed.error().message, "not a check result document");
}

// Valid JSON is not enough: passed must be a boolean, a pass must not carry failReport, and a
// failure must have it. The last text lacks its closing brace.
INSTANTIATE_TEST_SUITE_P(Texts, VerdictRefusedTest,
                         ::testing::Values("", "true", "[true]", R"({"passed":1})", R"({"passed":"true"})",
                                           R"({"passed":true,"failReport":{}})", R"({"passed":false})",
                                           R"({"passed":true)"));

}  // namespace
}  // namespace quorvane
