#include "features/summaries/templates-editor/TemplateDraftScope.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/recipes/rules/RecipeDraftFields.h"
#include "features/session/rules/NativeSessionClient.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"

namespace norvale {

TemplateDraftScope::TemplateDraftScope(std::string_view origin, std::string_view actor,
                                       std::string_view workspace)
    : origin_(NativeSessionClient::normalizedOrigin(origin)), actor_(actor), workspace_(workspace) {
  if (!crypto::UUID::isCanonical(actor_) || !crypto::UUID::isCanonical(workspace_)) {
    throw TemplateDraftFailure(TemplateDraftFailure::Kind::invalid);
  }
}

TemplateDraftScope::TemplateDraftScope(Unchecked, std::string origin, std::string actor,
                                       std::string workspace)
    : origin_(std::move(origin)), actor_(std::move(actor)), workspace_(std::move(workspace)) {}

nlohmann::json TemplateDraftScope::stored() const {
  return nlohmann::json{{"origin", origin_}, {"actor", actor_}, {"workspace", workspace_}};
}

TemplateDraftScope TemplateDraftScope::fromStored(const nlohmann::json& stored) {
  const std::string* origin = stringAt(stored, "origin");
  const std::string* actor = stringAt(stored, "actor");
  const std::string* workspace = stringAt(stored, "workspace");
  if (origin == nullptr || actor == nullptr || workspace == nullptr) {
    throw TemplateDraftFailure(TemplateDraftFailure::Kind::invalid);
  }
  return TemplateDraftScope(Unchecked{}, *origin, *actor, *workspace);
}

bool TemplateDraftScope::operator==(const TemplateDraftScope& other) const {
  return sameUnicodeText(origin_, other.origin_) && sameUnicodeText(actor_, other.actor_) &&
         sameUnicodeText(workspace_, other.workspace_);
}

}  // namespace norvale
