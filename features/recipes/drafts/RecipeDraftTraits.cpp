#include "features/recipes/drafts/RecipeDraftTraits.h"

#include <nlohmann/json.hpp>

#include "base/json/CanonicalJSON.h"

namespace norvale {

std::string RecipeDraftTraits::associatedData(const Scope& scope, const crypto::UUID& id) {
  return canonicalJSONData(nlohmann::json{{"actor", scope.actor()},
                                          {"clientDraft", id.lowercaseString()},
                                          {"origin", scope.origin()},
                                          {"purpose", "recipe-draft"},
                                          {"schema", 1},
                                          {"workspace", scope.workspace()}});
}

}  // namespace norvale
