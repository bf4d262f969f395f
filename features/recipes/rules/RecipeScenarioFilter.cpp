/*
 * Names the scenario filters and reads them back by comparing against those same names, so the two
 * directions cannot disagree.
 */
#include "features/recipes/rules/RecipeScenarioFilter.h"

namespace norvale {

std::string_view wireName(RecipeScenarioFilter filter) {
  switch (filter) {
    case RecipeScenarioFilter::all:
      return "ALL";
    case RecipeScenarioFilter::across:
      return "ACROSS";
    case RecipeScenarioFilter::before:
      return "BEFORE";
    case RecipeScenarioFilter::during:
      return "DURING";
    case RecipeScenarioFilter::after:
      return "AFTER";
  }
  return "ALL";
}

std::optional<RecipeScenarioFilter> recipeScenarioFilterFromWire(std::string_view text) {
  // This list is written by hand: a filter added to the enum but not here would never be read.
  for (const RecipeScenarioFilter filter :
       {RecipeScenarioFilter::all, RecipeScenarioFilter::across, RecipeScenarioFilter::before,
        RecipeScenarioFilter::during, RecipeScenarioFilter::after})
    if (wireName(filter) == text) return filter;
  return std::nullopt;
}

}  // namespace norvale
