#include "core/json/indented_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::json {
namespace {

struct Case {
    const char* compact;
    const char* indented;  // as Python's json.dumps(value, indent=2) writes it
};

class IndentedJson : public testing::TestWithParam<Case> {};

TEST_P(IndentedJson, LaysOutAsPythonsIndentedDump) {
    EXPECT_EQ(indented(GetParam().compact), GetParam().indented);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, IndentedJson,
    testing::Values(Case{"1.5", "1.5"}, Case{"{}", "{}"}, Case{"[]", "[]"}, Case{"[{},[]]", "[\n  {},\n  []\n]"},
                    Case{"{\"a\":1,\"b\":[true,null]}", "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}"},
                    // Structure inside strings is text: quotes and backslashes escaped, braces, commas.
                    Case{"{\"k,{:}\":\"x\\\"],[\\\\\"}", "{\n  \"k,{:}\": \"x\\\"],[\\\\\"\n}"},
                    Case{"[\"\\\\\",\"\\u00e9\"]", "[\n  \"\\\\\",\n  \"\\u00e9\"\n]"},
                    Case{"{\"n\":[-1e-05,NaN,-Infinity]}", "{\n  \"n\": [\n    -1e-05,\n    NaN,\n    -Infinity\n  ]\n}"}));

TEST(IndentedJson, ToleratesTextThatIsNotJson) {
    // No read past the end, whatever the text: an unclosed string, closers without openers.
    EXPECT_EQ(indented("\"abc\\"), "\"abc\\");
    EXPECT_EQ(indented("]}"), "\n]\n}");
    EXPECT_EQ(indented(""), "");
}

}  // namespace
}  // namespace quorvane::json
