/*
 * Converts screens to their raw text and back; the reverse lookup goes through rawValue, so each
 * text is written once.
 */
#include "base/bridge/ShellScreen.h"

namespace norvale {

namespace {

// A new screen must be added here as well, or shellScreenNamed will not find it.
constexpr ShellScreen kScreens[] = {ShellScreen::list, ShellScreen::note, ShellScreen::search,
                                    ShellScreen::folders, ShellScreen::recipes};

}  // namespace

std::string_view rawValue(ShellScreen screen) {
  switch (screen) {
    case ShellScreen::list:
      return "LIST";
    case ShellScreen::note:
      return "NOTE";
    case ShellScreen::search:
      return "SEARCH";
    case ShellScreen::folders:
      return "FOLDERS";
    case ShellScreen::recipes:
      return "RECIPES";
  }
  // Reached only by a value outside the enumerators.
  return "LIST";
}

std::optional<ShellScreen> shellScreenNamed(std::string_view raw) {
  for (ShellScreen screen : kScreens)
    if (rawValue(screen) == raw) return screen;
  return std::nullopt;
}

}  // namespace norvale
