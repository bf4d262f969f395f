/*
 * Converts a refused save's conflict to and from JSON, nesting both contents in their stored form.
 */
#include "features/recipes/rules/RecipeDraftConflict.h"

#include <nlohmann/json.hpp>

#include "features/recipes/rules/RecipeDraftStoredValues.h"

namespace norvale {

nlohmann::json RecipeDraftConflict::stored() const {
  return nlohmann::json{{"version", version}, {"base", base.stored()}, {"server", server.stored()}};
}

RecipeDraftConflict RecipeDraftConflict::fromStored(const nlohmann::json& stored) {
  using read = RecipeDraftStored;
  // Neither content is checked against the draft bounds here; a missing or mistyped part of either
  // one fails the whole read.
  return RecipeDraftConflict{read::integer(stored, "version"),
                             RecipeDraftFields::fromStored(read::object(stored, "base")),
                             RecipeDraftFields::fromStored(read::object(stored, "server"))};
}

}  // namespace norvale
