/*
 * Builds a scope by one of two routes: from a caller's values, with the origin normalised and both
 * ids required to be canonical, or from stored JSON, where three strings are enough. The second
 * goes through the private constructor, so a stored scope with unusual ids still loads and is left
 * for the comparison to tell apart.
 */
#pragma once

// The members of DraftScope, for the one source of each feature that
// instantiates it.

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/drafts/rules/DraftScope.h"
#include "features/drafts/rules/DraftText.h"
#include "features/session/rules/NativeSessionClient.h"

namespace norvale {

// The origin is normalised in the initialiser list, so a refused origin throws before the ids are
// looked at. The ids are kept as given and not rewritten: upper-case text is refused, not lowered.
template <class Failure>
DraftScope<Failure>::DraftScope(std::string_view origin, std::string_view actor,
                                std::string_view workspace)
    : origin_(NativeSessionClient::normalizedOrigin(origin)), actor_(actor), workspace_(workspace) {
  if (!crypto::UUID::isCanonical(actor_) || !crypto::UUID::isCanonical(workspace_)) {
    throw Failure(Failure::Kind::invalid);
  }
}

// The empty Unchecked type only selects this overload; being private, it keeps callers outside the
// class on the checking constructor.
template <class Failure>
DraftScope<Failure>::DraftScope(Unchecked, std::string origin, std::string actor,
                                std::string workspace)
    : origin_(std::move(origin)), actor_(std::move(actor)), workspace_(std::move(workspace)) {}

template <class Failure>
nlohmann::json DraftScope<Failure>::stored() const {
  return nlohmann::json{{"origin", origin_}, {"actor", actor_}, {"workspace", workspace_}};
}

template <class Failure>
DraftScope<Failure> DraftScope<Failure>::fromStored(const nlohmann::json& stored) {
  const std::string* origin = stringAt(stored, "origin");
  const std::string* actor = stringAt(stored, "actor");
  const std::string* workspace = stringAt(stored, "workspace");
  // One unusable member refuses the whole scope, so no scope is built with a part left blank.
  if (origin == nullptr || actor == nullptr || workspace == nullptr) {
    throw Failure(Failure::Kind::invalid);
  }
  return DraftScope(Unchecked{}, *origin, *actor, *workspace);
}

template <class Failure>
bool DraftScope<Failure>::operator==(const DraftScope& other) const {
  return sameUnicodeText(origin_, other.origin_) && sameUnicodeText(actor_, other.actor_) &&
         sameUnicodeText(workspace_, other.workspace_);
}

}  // namespace norvale
