/*
 * Serialises the scope and the draft's id canonically as associated data, so the bytes differ as
 * soon as the actor, origin, workspace or draft does.
 */
#include "features/summaries/templates-editor/TemplateDraftTraits.h"

#include <nlohmann/json.hpp>

#include "base/json/CanonicalJSON.h"

namespace norvale {

std::string TemplateDraftTraits::associatedData(const Scope& scope, const crypto::UUID& id) {
  return canonicalJSONData(nlohmann::json{{"actor", scope.actor()},
                                          {"clientDraft", id.lowercaseString()},
                                          {"origin", scope.origin()},
                                          {"schema", 1},
                                          {"workspace", scope.workspace()}});
}

}  // namespace norvale
