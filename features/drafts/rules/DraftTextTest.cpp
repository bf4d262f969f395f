#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/drafts/rules/DraftText.h"

namespace norvale {
namespace draft_text_test {

TEST(DraftText, OnlyCarriageReturnLineFeedPairsBecomeLineFeeds) {
  struct Case {
    std::string text;
    std::string unified;
  };
  const std::vector<Case> cases = {
      {"", ""},           {"plain", "plain"},   {"a\r\nb", "a\nb"},
      {"a\rb", "a\rb"},   {"\r\n\r\n", "\n\n"}, {"\r\r\n", "\r\n"},
      {"end\r", "end\r"}, {"\n\r", "\n\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withUnifiedLineBreaks(c.text), c.unified) << nlohmann::json(c.text).dump();
  }
}

// The bound decides whether a draft is too large without writing it, so it
// must never fall below what the JSON writer actually produces.
TEST(DraftText, TheEscapedSizeBoundIsNeverBelowTheWrittenSize) {
  const std::vector<std::string> texts = {
      "",         "abc",    "\"",           "\\",       std::string(1, '\0'),
      "\x01\x1f", "\t\n\r", "\xE3\x81\x8C", "\"\\\"\\", std::string(40, '\x02'),
  };
  for (const std::string& text : texts) {
    EXPECT_GE(escapedJSONSizeBound(text), nlohmann::json(text).dump().size())
        << nlohmann::json(text).dump();
  }
  EXPECT_EQ(escapedJSONSizeBound("abc"), 5u);
}

TEST(DraftText, TextsCompareByCanonicalEquivalence) {
  const std::string composed = "\xE3\x81\x8C";                // が
  const std::string decomposed = "\xE3\x81\x8B\xE3\x82\x99";  // か + voiced mark
  EXPECT_TRUE(sameUnicodeText(composed, decomposed));
  EXPECT_FALSE(sameUnicodeText(composed, "\xE3\x81\x8B"));
  // Text that is not well-formed compares byte for byte.
  EXPECT_TRUE(sameUnicodeText("\xFF", "\xFF"));
  EXPECT_FALSE(sameUnicodeText("\xFF", "\xFE"));
}

}  // namespace draft_text_test
}  // namespace norvale
