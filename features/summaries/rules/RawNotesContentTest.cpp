/*
 * Runs small JSON documents through the raw-notes check, covering wrapped and bare blocks, blank
 * text and malformed shapes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/summaries/rules/RawNotesContent.h"

namespace norvale {
namespace rawnotescontenttest {

using json = nlohmann::json;

// `document` is JSON text and must itself be valid, since json::parse throws on a syntax error.
struct Case {
  const char* name;
  const char* document;
  bool meaningful;
};

TEST(RawNotesContentTest, FindsTheFirstInlineWithText) {
  // Blank includes line breaks and the ideographic space U+3000, not just ASCII spaces. Several
  // false cases contain an "a" in the wrong place, such as under an "inlines" that is an object,
  // so they fail if the search becomes too lenient. In the case where "block" is "x", the
  // element's own inlines are still found.
  const Case cases[] = {
      {"wrapped block, blank inline only",
       R"({"blocks":[{"block":{"inlines":[{"text":"  \n"}]}}]})", false},
      {"wrapped block, second inline has a letter",
       R"({"blocks":[{"block":{"inlines":[{"text":"  \n"},{"text":"a"}]}}]})", true},
      {"bare block with a letter", R"({"blocks":[{"inlines":[{"text":"a"}]}]})", true},
      {"text among tabs and returns", R"({"blocks":[{"inlines":[{"text":"\t\r\n x \n"}]}]})", true},
      {"ideographic spaces only", R"({"blocks":[{"inlines":[{"text":"\u3000\u3000"}]}]})", false},
      {"later block holds the text",
       R"({"blocks":[{"inlines":[]},{"block":{"inlines":[{"text":"議題"}]}}]})", true},
      {"no blocks", R"({})", false},
      {"blocks not a list", R"({"blocks":{"inlines":[{"text":"a"}]}})", false},
      {"empty list", R"({"blocks":[]})", false},
      {"inlines not a list", R"({"blocks":[{"inlines":{"text":"a"}}]})", false},
      {"text missing", R"({"blocks":[{"inlines":[{"kind":"text"}]}]})", false},
      {"text not a string", R"({"blocks":[{"inlines":[{"text":7}]}]})", false},
      {"element not an object", R"({"blocks":["a",[{"text":"a"}]]})", false},
      {"block member not an object falls back to the element",
       R"({"blocks":[{"block":"x","inlines":[{"text":"a"}]}]})", true},
      {"document not an object", R"([{"inlines":[{"text":"a"}]}])", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RawNotesContent::meaningful(json::parse(c.document)), c.meaningful) << c.name;
  }
}

}  // namespace rawnotescontenttest
}  // namespace norvale
