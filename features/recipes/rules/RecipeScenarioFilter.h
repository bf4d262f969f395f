#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Which recipes the recipes screen lists by when they are meant to run:
// all of them ("ALL"), or those for use across meetings, before, during or
// after one.
enum class RecipeScenarioFilter { all, across, before, during, after };

// The filter a page text names; none for any other text.
std::optional<RecipeScenarioFilter> recipeScenarioFilterFromWire(std::string_view text);
std::string_view wireName(RecipeScenarioFilter filter);

}  // namespace norvale
