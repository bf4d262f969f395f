/*
 * Tests the glossary rule through a table of small lists, then its entry limit with generated
 * terms.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/settings/rules/ShellGlossary.h"

namespace norvale {
namespace {

using nlohmann::json;

TEST(ShellGlossary, DecidesOnTrimmedComposedEntries) {
  std::string hundred;
  // This character is one scalar but three UTF-8 bytes, so the string sits exactly on the limit of
  // 100 while being 300 bytes long.
  for (int i = 0; i < 100; ++i) hundred += "語";
  struct Case {
    const char* label;
    json value;
    bool accepted;
  };
  // A braced list becomes a JSON array even with one element, while the bare "a" of the last row
  // stays a string.
  const Case cases[] = {
      {"empty list", json::array(), true},
      {"plain terms", {"議事録", "Norvale", "API"}, true},
      {"100 scalars after trimming", {"  " + hundred + "\n"}, true},
      {"101 scalars", {hundred + "x"}, false},
      {"same entry with spaces around it", {"term", " term "}, false},
      {"canonically equal spellings", {"caf\u00E9", "cafe\u0301"}, false},
      {"empty after trimming", {" \u3000 "}, false},
      {"tab inside", {"a\tb"}, false},
      {"right-to-left override", {"a\u202Eb"}, false},
      {"isolate", {"a\u2068b"}, false},
      {"C1 control", {"a\u0085b"}, false},
      {"not a string", {"a", 1}, false},
      {"not an array", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shellGlossary(c.value, 30), c.accepted) << c.label;
  }
}

TEST(ShellGlossary, BoundsTheNumberOfEntries) {
  json list = json::array();
  for (int i = 0; i < 30; ++i) list.push_back("t" + std::to_string(i));
  EXPECT_TRUE(shellGlossary(list, 30));
  // The 31st entry is valid and distinct, so only the count can refuse it.
  list.push_back("t30");
  EXPECT_FALSE(shellGlossary(list, 30));
  EXPECT_TRUE(shellGlossary(list, 50));
}

}  // namespace
}  // namespace norvale
