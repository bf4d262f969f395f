#pragma once

#include <string>

#include "base/crypto/UUID.h"
#include "features/drafts/store/SealedDraftTraits.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateDraftRecord.h"

namespace norvale {

// What a summary template draft is to the sealed store: the shared record
// coding, the templates' own key service and associated data, and
// TemplateDraftFailure for refusals.
struct TemplateDraftTraits : SealedDraftTraits<TemplateDraftRecord, TemplateDraftFailure> {
  // The secret store's service of the per-account draft keys.
  static constexpr const char* keychainService = "jp.quorel.template-drafts";

  // {"actor","clientDraft","origin","schema":1,"workspace"}, compact with
  // sorted keys; unlike the recipes' it names no purpose, so these bytes
  // must not change.
  static std::string associatedData(const Scope& scope, const crypto::UUID& id);
};

}  // namespace norvale
