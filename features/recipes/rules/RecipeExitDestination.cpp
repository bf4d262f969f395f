/*
 * Turns a sidebar view name into a list destination, checking the screen first, so off the recipes
 * screen the name is never read.
 */
#include "features/recipes/rules/RecipeExitDestination.h"

namespace norvale {

std::optional<RecipeExitDestination> RecipeExitDestination::sidebar(ShellScreen screen,
                                                                    std::string_view view) {
  if (screen != ShellScreen::recipes) return std::nullopt;
  std::optional<HomeListView> destination = homeListViewFromWire(view);
  if (!destination) return std::nullopt;
  return list(*destination);
}

}  // namespace norvale
