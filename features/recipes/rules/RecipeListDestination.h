#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace norvale {

// The home list view the user goes back to when leaving the recipes screen.
// Raw values are the page's view names, compared exactly (case-sensitive).
enum class RecipeListDestination { all, mine, shared, trash };

inline constexpr std::array<RecipeListDestination, 4> allRecipeListDestinations = {
    RecipeListDestination::all, RecipeListDestination::mine, RecipeListDestination::shared,
    RecipeListDestination::trash};

// The destination of a raw view name, or nothing for any other text.
std::optional<RecipeListDestination> recipeListDestination(std::string_view rawValue);
// "ALL", "MINE", "SHARED", "TRASH".
std::string_view rawValue(RecipeListDestination destination);
// The position among the home list's filters, 0 ... 3.
std::size_t filterIndex(RecipeListDestination destination);

}  // namespace norvale
