/*
 * Checks both directions of the script layer as plain text, without a web view: what prepare
 * builds or refuses, and what readAnswer makes of a reply. The refusal and answer tests are
 * tables, with the label or text printed when a row fails.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/web/PageFunctionCall.h"
#include "platform/web/PageFunctionScript.h"

namespace norvale {
namespace {

TEST(PageFunctionScript, PassesEveryArgumentAsOneJSONStringAndNamesThemAsParameters) {
  PageFunctionCall call;
  call.body = "return value.flag && rebind.length === 2;";
  call.arguments = {{"value", {{"flag", true}, {"list", {1, "two", nullptr}}}}, {"rebind", {7, 8}}};

  auto prepared = PageFunctionScript::prepare(call);

  // Compared as parsed values, so spacing and key order in the text do not matter.
  EXPECT_EQ(nlohmann::json::parse(prepared.argumentsJSON), call.arguments);
  // The caller's body is carried whole, with its arguments as parameters.
  EXPECT_NE(prepared.body.find(call.body), std::string::npos);
  // `rebind` comes first although it was given second, because nlohmann::json iterates its objects
  // in key order. Parameters and values are built in the same loop, so their positions agree.
  EXPECT_NE(prepared.body.find("(async (rebind,value)=>{"), std::string::npos);
  EXPECT_NE(prepared.body.find("(__norvaleParsed[\"rebind\"],__norvaleParsed[\"value\"])"),
            std::string::npos);
  EXPECT_NE(prepared.body.find("JSON.parse(__norvaleArguments)"), std::string::npos);
}

TEST(PageFunctionScript, RefusesArgumentsThatCannotBecomeParameters) {
  struct Case {
    const char* label;
    nlohmann::json arguments;
  };
  // The last row has a usable name and passes the name check; it fails only when dump() meets the
  // bad bytes, an error that prepare rethrows as std::invalid_argument.
  const Case cases[] = {
      {"not an object", nlohmann::json::array({1})},
      {"empty name", {{"", 1}}},
      {"leading digit", {{"1value", 1}}},
      {"punctuation", {{"a-b", 1}}},
      {"space", {{"a b", 1}}},
      {"non-ASCII", {{"\xC3\xA9", 1}}},
      {"reserved prefix", {{"__norvaleArguments", 1}}},
      {"invalid UTF-8 value", {{"value", std::string("\xFF\xFE")}}},
  };
  for (const auto& c : cases) {
    PageFunctionCall call;
    call.body = "return 1;";
    call.arguments = c.arguments;
    EXPECT_THROW(PageFunctionScript::prepare(call), std::invalid_argument) << c.label;
  }
  // `__norval` is one letter short of the reserved prefix `__norvale`, so it is accepted: leading
  // underscores alone are not reserved.
  for (const char* name : {"value", "_x", "$y", "rebind2", "__norval"})
    EXPECT_TRUE(PageFunctionScript::isArgumentName(name)) << name;
}

TEST(PageFunctionScript, ReadsTheAnswerStrictlyUnderTheLimit) {
  struct Case {
    const char* text;
    std::size_t limit;
    bool succeeded;
    bool isTrue;
  };
  // Parsing and truth are separate: `1` and `"true"` are read successfully, yet isTrue() is false
  // for them. `[1,2,3]` is valid JSON but takes 7 bytes against a limit of 4.
  const Case cases[] = {
      {"true", 16, true, true},
      {"false", 16, true, false},
      {"1", 16, true, false},  // a number is not the boolean true
      {"\"true\"", 16, true, false},
      {"null", 16, true, false},
      {"{\"a\":1,\"a\":2}", 64, false, false},  // duplicate key
      {"[1,2,3]", 4, false, false},             // over the limit
      {"", 16, false, false},
      {"{\"a\":", 16, false, false},
  };
  for (const auto& c : cases) {
    auto result = PageFunctionScript::readAnswer(c.text, c.limit);
    EXPECT_EQ(result.succeeded, c.succeeded) << c.text;
    EXPECT_EQ(result.isTrue(), c.isTrue) << c.text;
    EXPECT_EQ(result.failure.empty(), c.succeeded) << c.text;
    if (!c.succeeded) {
      EXPECT_TRUE(result.value.is_null()) << c.text;
    }
  }
  EXPECT_EQ(PageFunctionScript::readAnswer("{\"x\":[1,true]}", 64).value,
            (nlohmann::json{{"x", {1, true}}}));
}

}  // namespace
}  // namespace norvale
