#include "features/recipes/drafts/RecipeDraftTraits.h"

#include <nlohmann/json.hpp>

#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/recipes/drafts/SealedDraftDisk.h"
#include "features/recipes/rules/RecipeDraftFailure.h"

namespace norvale {

std::string RecipeDraftTraits::encode(const Record& record) {
  return canonicalJSONData(record.stored());
}

RecipeDraftRecord RecipeDraftTraits::decode(std::span<const std::uint8_t> plaintext) {
  return RecipeDraftRecord::fromStored(
      StrictJSON::parse(plaintext, SealedDraftDisk::maximumPlaintext));
}

std::string RecipeDraftTraits::accountText(const Scope& scope) {
  return canonicalJSONData(nlohmann::json{{"actor", scope.actor()}, {"origin", scope.origin()}});
}

std::string RecipeDraftTraits::associatedData(const Scope& scope, const crypto::UUID& id) {
  return canonicalJSONData(nlohmann::json{{"actor", scope.actor()},
                                          {"clientDraft", id.lowercaseString()},
                                          {"origin", scope.origin()},
                                          {"purpose", "recipe-draft"},
                                          {"schema", 1},
                                          {"workspace", scope.workspace()}});
}

void RecipeDraftTraits::fail(const SealedDraftFailure& failure) {
  using Kind = RecipeDraftFailure::Kind;
  switch (failure.kind()) {
    case SealedDraftFailure::Kind::invalid:
      throw RecipeDraftFailure(Kind::invalid);
    case SealedDraftFailure::Kind::storage:
      throw RecipeDraftFailure(Kind::storage, failure.outOfSpace());
    case SealedDraftFailure::Kind::keyUnavailable:
      throw RecipeDraftFailure(Kind::keyUnavailable);
    case SealedDraftFailure::Kind::quota:
      throw RecipeDraftFailure(Kind::quota);
  }
  throw RecipeDraftFailure(Kind::storage);
}

}  // namespace norvale
