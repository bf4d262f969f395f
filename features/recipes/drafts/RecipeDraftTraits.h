#pragma once

#include <string>

#include "base/crypto/UUID.h"
#include "features/drafts/store/SealedDraftTraits.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeDraftRecord.h"

namespace norvale {

// What a recipe draft is to the sealed store: the shared record coding,
// the recipes' own key service and associated data, and RecipeDraftFailure
// for refusals.
struct RecipeDraftTraits : SealedDraftTraits<RecipeDraftRecord, RecipeDraftFailure> {
  // The secret store's service of the per-account draft keys.
  static constexpr const char* keychainService = "jp.quorel.recipe-drafts";

  static std::string associatedData(const Scope& scope, const crypto::UUID& id);
};

}  // namespace norvale
