#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/crypto/UUID.h"
#include "features/summaries/templates-editor/TemplateDeletionReceipt.h"
#include "features/summaries/templates-editor/TemplateDraftFields.h"
#include "features/summaries/templates-editor/TemplateDraftRequest.h"
#include "features/summaries/templates-editor/TemplateDraftScope.h"

namespace norvale {

// Everything kept on this machine about one template being edited: the
// edited content, how far it was acknowledged, the service's item and
// version, the one write whose outcome is not settled and the receipt of a
// deletion.
//
// validate() is the single gate of the format: the store runs it before
// every write and after every read, and the engine before it is built
// around a record. It ties the pending request to the exact HTTP request the
// service receives, so that a record reopened after a crash is re-sent
// unchanged. A plain value; any thread.
struct TemplateDraftRecord {
  // Format 2; no deletion receipt; checks nothing.
  TemplateDraftRecord(TemplateDraftScope scope, crypto::UUID id, TemplateDraftFields fields,
                      std::optional<std::string> itemId = {}, std::int64_t draftSeq = 0,
                      std::int64_t acknowledgedSeq = 0, std::int64_t baseVersion = 0,
                      std::optional<TemplateDraftFields> acknowledgedFields = {},
                      std::optional<TemplateDraftRequest> pending = {});

  std::int64_t schema = 2;
  TemplateDraftScope scope;
  crypto::UUID id;
  std::optional<std::string> itemId;
  TemplateDraftFields fields;
  std::int64_t draftSeq = 0;
  std::int64_t acknowledgedSeq = 0;
  std::int64_t baseVersion = 0;
  std::optional<TemplateDraftFields> acknowledgedFields;
  std::optional<TemplateDraftRequest> pending;
  std::optional<TemplateDeletionReceipt> deletionReceipt;

  // Throws TemplateDraftFailure(invalid) at the first broken rule; the
  // content rules' failures, the strict parser's refusal of a pending body
  // and the saved-contents reader's refusal pass through as raised.
  void validate() const;

  // The stored form (JSON object; "id" written in lower case, read in either;
  // the optional members left out when absent). Reading checks presence and
  // types only; unknown keys are ignored. Throws TemplateDraftFailure(invalid).
  nlohmann::json stored() const;
  static TemplateDraftRecord fromStored(const nlohmann::json& stored);

  bool operator==(const TemplateDraftRecord& other) const;
};

}  // namespace norvale
