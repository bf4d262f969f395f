#include <gtest/gtest.h>

#include <string>

#include "features/folders/rules/FolderHTTP.h"

namespace norvale {
namespace {

TEST(FolderHTTP, TrimsItsOwnWhiteSpaceSet) {
  EXPECT_EQ(FolderHTTP::trim("\xEF\xBB\xBF\xE3\x80\x80 名前\t"), "名前");  // U+FEFF, U+3000
  EXPECT_EQ(FolderHTTP::trim(" a b "), "a b");
  // U+0085 and U+200B are not in the set.
  EXPECT_EQ(FolderHTTP::trim("\xC2\x85x"), "\xC2\x85x");
  EXPECT_EQ(FolderHTTP::trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(FolderHTTP::trim(" \t "), "");
}

TEST(FolderHTTP, SaveDraftChecksTheThreeFields) {
  struct Case {
    std::string name, icon, description;
    bool accepted;
  };
  const Case cases[] = {
      {"名前", "", "", true},
      {"  名前  ", "📁", "一行目\n二行目\r\n\t", true},
      {"   ", "", "", false},
      {std::string(100, 'a'), "", "", true},
      {" " + std::string(100, 'a') + " ", "", "", true},  // the name is trimmed first
      {std::string(101, 'a'), "", "", false},
      {"a\tb", "", "", false},
      {"a", "\n", "", false},
      {"a", "", "\x7F", false},
      {"a", "", "\xC2\x80", false},  // U+0080
      {"a", "", std::string("\0", 1), false},
      {"a", std::string(101, 'i'), "", false},
      {"a", "", std::string(2001, 'd'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderHTTP::saveDraft(c.name, c.icon, c.description), c.accepted)
        << c.name << "|" << c.icon << "|" << c.description;
  }
}

}  // namespace
}  // namespace norvale
