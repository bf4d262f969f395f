#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Which recipes the recipes screen lists: those offered to everyone
// ("DISCOVER") or the user's own ("MINE").
enum class RecipeTab { discover, mine };

// The tab a page or service text names; none for any other text.
std::optional<RecipeTab> recipeTabFromWire(std::string_view text);
std::string_view wireName(RecipeTab tab);

}  // namespace norvale
