#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/web/PageFunction.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/PageFunctionScript.h"

namespace norvale {
namespace {

using nlohmann::json;

constexpr PageFunction<0> kNoArguments{"norvaleTestFocus"};
constexpr PageFunction<2> kTwoArguments{"norvaleTestReceive", {"session", "value"}, 4096};

TEST(PageFunction, NamesItsFunctionAndPassesEachArgumentUnderItsDeclaredName) {
  const PageFunctionCall none = kNoArguments();
  EXPECT_EQ(none.function, "norvaleTestFocus");
  EXPECT_EQ(none.arguments, json::object());
  EXPECT_EQ(none.resultLimit, PageFunctionCall::kDefaultResultLimit);
  EXPECT_NE(none.body.find("return window.norvaleTestFocus();"), std::string::npos) << none.body;

  const PageFunctionCall two = kTwoArguments("s-1", json{{"revision", 3}, {"shown", true}});
  EXPECT_EQ(two.function, "norvaleTestReceive");
  EXPECT_EQ(two.arguments,
            (json{{"session", "s-1"}, {"value", {{"revision", 3}, {"shown", true}}}}));
  EXPECT_EQ(two.resultLimit, 4096u);
  EXPECT_NE(two.body.find("return window.norvaleTestReceive(session,value);"), std::string::npos)
      << two.body;
  // The wrapping every view applies accepts it as it is.
  EXPECT_NO_THROW(PageFunctionScript::prepare(two));
}

// What makes a missing function a failure rather than `undefined`: the check
// comes before the call and throws with the function's name. (Running it in
// a real page is the WebKitGTK view's desktop test.)
TEST(PageFunction, ChecksThatThePageHasTheFunctionBeforeCallingIt) {
  const std::string body = kTwoArguments("s", 1).body;
  const auto check =
      body.find("if(typeof window.norvaleTestReceive!==\"function\")throw new Error(");
  ASSERT_NE(check, std::string::npos) << body;
  EXPECT_LT(check, body.find("return window.norvaleTestReceive("));
  EXPECT_NE(body.find("the page has no function norvaleTestReceive"), std::string::npos);
  EXPECT_EQ(body.find("?."), std::string::npos) << "an optional call answers a missing function "
                                                   "with silence";
}

}  // namespace
}  // namespace norvale
