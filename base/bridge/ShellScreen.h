#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// The screen the main window's shell shows. Native code keeps and compares
// this value; the page and the published state carry its raw value
// ("LIST", "NOTE", "SEARCH", "FOLDERS", "RECIPES"), converted only where the
// screen leaves or enters as text. The settings are a panel over a screen,
// not a screen of their own.
enum class ShellScreen {
  list,     // the home meeting list (the initial screen)
  note,     // one open note
  search,   // search results
  folders,  // the folders screen
  recipes,  // the recipes screen
};

// The raw value the page and the published state use.
std::string_view rawValue(ShellScreen screen);

// The screen whose raw value is `raw`; none for any other text.
std::optional<ShellScreen> shellScreenNamed(std::string_view raw);

}  // namespace norvale
