#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/crypto/UUID.h"
#include "features/recipes/rules/RecipeDeletionReceipt.h"
#include "features/recipes/rules/RecipeDraftConflict.h"
#include "features/recipes/rules/RecipeDraftFields.h"
#include "features/recipes/rules/RecipeDraftRequest.h"
#include "features/recipes/rules/RecipeDraftScope.h"

namespace norvale {

// Everything kept on this machine about one recipe being edited: the edited
// content, how far it was committed, persisted and acknowledged, the one
// request whose outcome is not settled, an unresolved conflict and the
// receipt of a deletion.
//
// validate() is the single gate of the format: the store runs it before
// every write and after every read, and the editing layers before they build
// an editor around a record. It ties the pending request to the exact HTTP
// request the service receives, so that a record reopened after a crash is
// re-sent unchanged. A plain value; any thread.
struct RecipeDraftRecord {
  RecipeDraftRecord(RecipeDraftScope scope, crypto::UUID id, RecipeDraftFields fields,
                    std::optional<std::string> itemId = {}, std::int64_t baseVersion = 0,
                    std::optional<RecipeDraftFields> acknowledgedFields = {});

  std::int64_t schema = 1;
  RecipeDraftScope scope;
  crypto::UUID id;
  std::optional<std::string> itemId;
  RecipeDraftFields fields;
  std::int64_t draftSeq = 0;
  std::int64_t durableSeq = 0;
  std::int64_t acknowledgedSeq = 0;
  std::int64_t baseVersion = 0;
  std::optional<RecipeDraftFields> acknowledgedFields;
  std::optional<RecipeDraftRequest> pending;
  std::optional<RecipeDraftConflict> conflict;
  std::optional<RecipeDeletionReceipt> deletionReceipt;
  bool disclosureSuppressed = false;

  // Throws RecipeDraftFailure(invalid) at the first broken rule; the
  // content rules' failures, the strict parser's refusal of a pending body
  // and the saved-contents reader's refusal pass through as raised.
  void validate() const;

  // The stored form (compact JSON object; "id" written in upper case, read
  // in either). Reading checks presence and types only; unknown keys are
  // ignored. Throws RecipeDraftFailure(invalid).
  nlohmann::json stored() const;
  static RecipeDraftRecord fromStored(const nlohmann::json& stored);

  bool operator==(const RecipeDraftRecord& other) const;
};

}  // namespace norvale
