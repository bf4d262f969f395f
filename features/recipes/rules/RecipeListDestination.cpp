/*
 * Maps home list views to and from raw names; reading searches the enum array through rawValue, so
 * both directions share one table.
 */
#include "features/recipes/rules/RecipeListDestination.h"

namespace norvale {

std::optional<RecipeListDestination> recipeListDestination(std::string_view raw) {
  for (RecipeListDestination destination : allRecipeListDestinations) {
    if (rawValue(destination) == raw) return destination;
  }
  return std::nullopt;
}

std::string_view rawValue(RecipeListDestination destination) {
  switch (destination) {
    case RecipeListDestination::all:
      return "ALL";
    case RecipeListDestination::mine:
      return "MINE";
    case RecipeListDestination::shared:
      return "SHARED";
    case RecipeListDestination::trash:
      return "TRASH";
  }
  return "ALL";
}

// Rests on declaration order: all is 0 and trash 3, so reordering the enum moves the filters.
std::size_t filterIndex(RecipeListDestination destination) {
  return static_cast<std::size_t>(destination);
}

}  // namespace norvale
