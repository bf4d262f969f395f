#include <gtest/gtest.h>

#include <string>

#include "base/bridge/ShellScreen.h"

namespace norvale {
namespace {

TEST(ShellScreen, EachScreenRoundTripsThroughItsRawValue) {
  const struct {
    ShellScreen screen;
    const char* raw;
  } cases[] = {{ShellScreen::list, "LIST"},
               {ShellScreen::note, "NOTE"},
               {ShellScreen::search, "SEARCH"},
               {ShellScreen::folders, "FOLDERS"},
               {ShellScreen::recipes, "RECIPES"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(rawValue(c.screen), c.raw);
    EXPECT_EQ(shellScreenNamed(c.raw), c.screen);
  }
}

TEST(ShellScreen, TextThatIsNoScreenIsRefused) {
  // "SETTINGS" is what the published state shows over a screen, never a
  // screen; the match is exact, case and padding included.
  for (const std::string raw : {"", "SETTINGS", "note", "Note", " NOTE", "NOTE ", "LIST\n"}) {
    SCOPED_TRACE(raw);
    EXPECT_FALSE(shellScreenNamed(raw).has_value());
  }
}

}  // namespace
}  // namespace norvale
