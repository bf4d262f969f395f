/*
 * Names the two tabs and reads a text back by comparing it with those names; any other yields
 * none.
 */
#include "features/recipes/rules/RecipeTab.h"

namespace norvale {

std::string_view wireName(RecipeTab tab) {
  return tab == RecipeTab::mine ? "MINE" : "DISCOVER";
}

std::optional<RecipeTab> recipeTabFromWire(std::string_view text) {
  for (const RecipeTab tab : {RecipeTab::discover, RecipeTab::mine})
    if (wireName(tab) == text) return tab;
  return std::nullopt;
}

}  // namespace norvale
