/*
 * Checks that model_type_from_text maps three exact names to their ModelType values and refuses
 * near misses with one fixed message and the error class operation. Each table feeds one
 * parameterised test.
 */
#include "core/checks/model_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvane {
namespace {

struct AcceptedCase {
    const char* text;
    ModelType expected;
};

class ModelTypeAcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(ModelTypeAcceptedTest, exact_name_gives_its_value) {
    auto type = model_type_from_text(GetParam().text);
    ASSERT_TRUE(type.has_value()) << type.error().message;
    EXPECT_EQ(*type, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ModelTypeAcceptedTest,
    ::testing::Values(AcceptedCase{"LinearRegression", ModelType::LinearRegression},
                      AcceptedCase{"LogisticRegression", ModelType::LogisticRegression},
                      AcceptedCase{"BinaryClassification", ModelType::BinaryClassification}));

// The parameter is a std::string, not a const char*, so a text with a NUL inside keeps its full
// length.
class ModelTypeRejectedTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ModelTypeRejectedTest, other_text_is_invalid_model_type) {
    auto type = model_type_from_text(GetParam());
    ASSERT_FALSE(type.has_value());
    EXPECT_EQ(type.error().message, "invalid model type");
    EXPECT_EQ(type.error().error_class, ErrorClass::operation);
}

// The near misses cover letter case, spaces before, after and inside, one letter too few, one too
// many, and no text. "LinearRegression" has 16 characters, so the length 17 makes the NUL part of
// the last text.
INSTANTIATE_TEST_SUITE_P(
    Texts, ModelTypeRejectedTest,
    ::testing::Values(std::string("binaryclassification"), std::string("BINARYCLASSIFICATION"),
                      std::string("BinaryClassification "), std::string(" LinearRegression"),
                      std::string("Linear Regression"), std::string("LogisticRegressio"),
                      std::string("LogisticRegressionX"), std::string(""),
                      // a NUL inside the text must not end the comparison early
                      std::string("LinearRegression\0", 17)));

}  // namespace
}  // namespace quorvane
