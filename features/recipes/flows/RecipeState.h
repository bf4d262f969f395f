#pragma once

#include <optional>
#include <string>

namespace norvale {

// The recipes screen's tokens and flags the lifecycle reads, with the
// starting values of a fresh process. Plain fields; main thread.
struct RecipeState {
  std::optional<std::string> recipeEntryPending;
  std::optional<std::string> recipeResultOpening;
  bool recipeResultClosing = false;
  bool recipeResultReleasing = false;
  std::optional<std::string> recipeEditorOpening;
  bool recipeEditorReleasing = false;
};

}  // namespace norvale
