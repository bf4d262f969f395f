#include <gtest/gtest.h>

#include "features/shell/rules/ShellURL.h"

namespace norvale {
namespace {

TEST(ShellURL, AcceptsOnlyThePageAndItsStyleSheet) {
  EXPECT_TRUE(shellURL("norvale-jp-shell://bundle/index.html", ShellURLUse::page));
  EXPECT_TRUE(shellURL("norvale-jp-shell://bundle/index.html", ShellURLUse::resource));
  EXPECT_TRUE(shellURL("norvale-jp-shell://bundle/shell.css", ShellURLUse::resource));
  EXPECT_FALSE(shellURL("norvale-jp-shell://bundle/shell.css", ShellURLUse::page));
  const char* refused[] = {
      "norvale-jp-shell://bundle:0/index.html",
      "norvale-jp-shell://bundle:80/index.html",
      "norvale-jp-shell://bundle:/index.html",
      "norvale-jp-shell://bundle/index.html#top",
      "norvale-jp-shell://bundle/index.html#",
      "norvale-jp-shell://bundle/index.html?a=1",
      "norvale-jp-shell://bundle/index.html?",
      "norvale-jp-shell://user@bundle/index.html",
      "norvale-jp-shell://user:secret@bundle/index.html",
      "norvale-jp-editor://bundle/index.html",
      "NORVALE-JP-SHELL://bundle/index.html",
      "norvale-jp-shell://Bundle/index.html",
      "norvale-jp-shell://other/index.html",
      "norvale-jp-shell://bundle/other.html",
      "norvale-jp-shell://bundle/",
      "norvale-jp-shell://bundle/index%2Ehtml",
      "",
  };
  for (const char* url : refused) {
    EXPECT_FALSE(shellURL(url, ShellURLUse::page)) << url;
    EXPECT_FALSE(shellURL(url, ShellURLUse::resource)) << url;
  }
  EXPECT_FALSE(shellURL(std::nullopt, ShellURLUse::resource));
}

}  // namespace
}  // namespace norvale
