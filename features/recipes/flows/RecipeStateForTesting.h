#pragma once

#include "features/recipes/flows/RecipeFlows.h"
#include "features/recipes/flows/RecipeState.h"

namespace norvale {

// Test support: the recipe state of whichever recipe flows a test runs with,
// to stand a pending entry or an opening editor up the way a test needs it.
inline RecipeState& recipeStateForTesting(RecipeFlows& flows) {
  return flows.ownRecipeState();
}

}  // namespace norvale
