#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/recipes/rules/RecipeDraftFields.h"

namespace norvale {

// The recipe editor page's answer when native code asks for its current
// draft before closing: which editor and draft it shows, its draft and
// composition numbers, whether a composition is under way, and its fields
// (none when the page shows none).
struct RecipeEditorSnapshot {
  std::string generation;
  std::string draft;
  std::int64_t sequence = 0;
  std::int64_t composition = 0;
  bool composing = false;
  std::optional<RecipeDraftFields> fields;

  // Exactly the six keys with their rules; throws BridgeFailure(badFrame),
  // or what RecipeDraftFields::fromWire throws for the fields.
  static RecipeEditorSnapshot parse(const nlohmann::json& value);
};

}  // namespace norvale
