#include "features/summaries/templates-editor/TemplateDraftTraits.h"

#include <nlohmann/json.hpp>

#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/recipes/drafts/SealedDraftDisk.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"

namespace norvale {

std::string TemplateDraftTraits::encode(const Record& record) {
  return canonicalJSONData(record.stored());
}

TemplateDraftRecord TemplateDraftTraits::decode(std::span<const std::uint8_t> plaintext) {
  return TemplateDraftRecord::fromStored(
      StrictJSON::parse(plaintext, SealedDraftDisk::maximumPlaintext));
}

std::string TemplateDraftTraits::accountText(const Scope& scope) {
  return canonicalJSONData(nlohmann::json{{"actor", scope.actor()}, {"origin", scope.origin()}});
}

std::string TemplateDraftTraits::associatedData(const Scope& scope, const crypto::UUID& id) {
  return canonicalJSONData(nlohmann::json{{"actor", scope.actor()},
                                          {"clientDraft", id.lowercaseString()},
                                          {"origin", scope.origin()},
                                          {"schema", 1},
                                          {"workspace", scope.workspace()}});
}

void TemplateDraftTraits::fail(const SealedDraftFailure& failure) {
  using Kind = TemplateDraftFailure::Kind;
  switch (failure.kind()) {
    case SealedDraftFailure::Kind::invalid:
      throw TemplateDraftFailure(Kind::invalid);
    case SealedDraftFailure::Kind::storage:
      throw TemplateDraftFailure(Kind::storage, failure.outOfSpace());
    case SealedDraftFailure::Kind::keyUnavailable:
      throw TemplateDraftFailure(Kind::keyUnavailable);
    case SealedDraftFailure::Kind::quota:
      throw TemplateDraftFailure(Kind::quota);
  }
  throw TemplateDraftFailure(Kind::storage);
}

}  // namespace norvale
