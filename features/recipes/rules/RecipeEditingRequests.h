#pragma once

#include <cstddef>
#include <string_view>

namespace norvale {

// Where recipe edits are sent, and the largest body one of them may carry:
// the editor builds its requests and the draft records check theirs by these.
inline constexpr std::string_view kRecipeEditingPath = "/v1/templates-recipes";
inline constexpr std::size_t kRecipeRequestBodyLimit = 262144;

}  // namespace norvale
