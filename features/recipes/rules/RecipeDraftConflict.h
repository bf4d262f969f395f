#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "features/recipes/rules/RecipeDraftFields.h"

namespace norvale {

// A save the service refused because it holds another version: the version
// it holds, the content the refused save was based on, and the content it
// holds. A plain value.
struct RecipeDraftConflict {
  std::int64_t version = 0;
  RecipeDraftFields base;
  RecipeDraftFields server;

  nlohmann::json stored() const;
  // Presence and types only; throws RecipeDraftFailure(invalid).
  static RecipeDraftConflict fromStored(const nlohmann::json& stored);

  bool operator==(const RecipeDraftConflict&) const = default;
};

}  // namespace norvale
