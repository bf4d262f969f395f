#include "features/summaries/templates-editor/TemplateDraftRecord.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "features/recipes/rules/DraftRequestChecks.h"
#include "features/recipes/rules/DraftText.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateDraftStoredValues.h"
#include "features/summaries/templates-editor/TemplateEditingRequests.h"

namespace norvale {

namespace {

using nlohmann::json;

[[noreturn]] void refuseRecord() {
  throw TemplateDraftFailure(TemplateDraftFailure::Kind::invalid);
}

void requireRecord(bool condition) {
  if (!condition) refuseRecord();
}

void validateSave(const TemplateDraftRecord& record, const TemplateDraftRequest& request,
                  const std::string& kind, const json& body) {
  const bool create = kind == "CREATE";
  requireRecord(!request.confirmationId);
  requireRecord(request.method == (create ? "POST" : "PUT"));
  requireRecord(create
                    ? request.path == kTemplateEditingPath
                    : record.itemId && request.path == DraftRequestChecks::itemPath(
                                                           kTemplateEditingPath, *record.itemId));
  requireRecord(create == !record.itemId);
  requireRecord(
      DraftRequestChecks::saveBodyFits(body, record.scope.workspace(), record.baseVersion));
  // Only its shape matters here: later edits may already have moved the
  // record's fields on from what this request carries.
  TemplateDraftFields::fromSavedContents(body.at("contents"));
}

void validateCopy(const TemplateDraftRecord& record, const TemplateDraftRequest& request,
                  const json& body) {
  requireRecord(record.schema == 2 && !record.itemId && record.baseVersion == 0);
  requireRecord(record.fields.errors().empty());
  requireRecord(!request.confirmationId && request.method == "POST");
  requireRecord(DraftRequestChecks::isCopyPath(request.path));
  requireRecord(DraftRequestChecks::copyBodyFits(body, record.scope.workspace(),
                                                 record.fields.normalized().name));
}

void validateDelete(const TemplateDraftRecord& record, const TemplateDraftRequest& request,
                    const json& body) {
  requireRecord(record.schema == 2 && record.itemId);
  requireRecord(request.method == "DELETE" &&
                request.path == DraftRequestChecks::itemPath(kTemplateEditingPath, *record.itemId));
  requireRecord(request.confirmationId && crypto::UUID::parse(*request.confirmationId).has_value());
  requireRecord(DraftRequestChecks::deletionBodyFits(body, record.baseVersion));
}

void validatePending(const TemplateDraftRecord& record, const TemplateDraftRequest& request) {
  requireRecord(!record.deletionReceipt);
  requireRecord(crypto::UUID::isCanonical(request.key));
  requireRecord(request.submittedSeq >= 0 && request.submittedSeq <= record.draftSeq);
  requireRecord(request.baseVersion == record.baseVersion);
  requireRecord(request.body.size() <= kTemplateRequestBodyLimit);
  std::string kind;
  if (record.schema == 2) {
    requireRecord(request.kind.has_value());
    kind = *request.kind;
  } else {
    kind = request.operation();
    requireRecord(kind == "CREATE" || kind == "UPDATE");
  }
  const json body = StrictJSON::parse(request.body, kTemplateRequestBodyLimit);
  requireRecord(body.is_object());
  if (kind == "CREATE" || kind == "UPDATE") {
    validateSave(record, request, kind, body);
  } else if (kind == "COPY") {
    validateCopy(record, request, body);
  } else if (kind == "DELETE") {
    validateDelete(record, request, body);
  } else {
    refuseRecord();
  }
}

}  // namespace

TemplateDraftRecord::TemplateDraftRecord(TemplateDraftScope scope, crypto::UUID id,
                                         TemplateDraftFields fields,
                                         std::optional<std::string> itemId, std::int64_t draftSeq,
                                         std::int64_t acknowledgedSeq, std::int64_t baseVersion,
                                         std::optional<TemplateDraftFields> acknowledgedFields,
                                         std::optional<TemplateDraftRequest> pending)
    : scope(std::move(scope)),
      id(id),
      itemId(std::move(itemId)),
      fields(std::move(fields)),
      draftSeq(draftSeq),
      acknowledgedSeq(acknowledgedSeq),
      baseVersion(baseVersion),
      acknowledgedFields(std::move(acknowledgedFields)),
      pending(std::move(pending)) {}

void TemplateDraftRecord::validate() const {
  fields.validateRaw();
  if (acknowledgedFields) {
    acknowledgedFields->validateRaw();
    requireRecord(acknowledgedFields->errors().empty());
    requireRecord(*acknowledgedFields == acknowledgedFields->normalized());
  }
  requireRecord(schema == 1 || schema == 2);
  requireRecord(DraftRequestChecks::inSafeRange(draftSeq) &&
                DraftRequestChecks::inSafeRange(acknowledgedSeq) &&
                DraftRequestChecks::inSafeRange(baseVersion));
  requireRecord(draftSeq >= acknowledgedSeq);
  if (itemId) {
    requireRecord(crypto::UUID::isCanonical(*itemId) && baseVersion >= 1 && acknowledgedFields);
  } else {
    requireRecord(baseVersion == 0);
  }
  if (deletionReceipt) {
    requireRecord(schema == 2 && !pending && itemId && *itemId == deletionReceipt->id);
    requireRecord(deletionReceipt->state == "DELETED");
    requireRecord(baseVersion < kMaxSafeInteger && deletionReceipt->version == baseVersion + 1);
  }
  if (pending) validatePending(*this, *pending);
}

json TemplateDraftRecord::stored() const {
  json out{{"schema", schema},           {"scope", scope.stored()},
           {"id", id.lowercaseString()}, {"fields", fields.stored()},
           {"draftSeq", draftSeq},       {"acknowledgedSeq", acknowledgedSeq},
           {"baseVersion", baseVersion}};
  if (itemId) out["itemId"] = *itemId;
  if (acknowledgedFields) out["acknowledgedFields"] = acknowledgedFields->stored();
  if (pending) out["pending"] = pending->stored();
  if (deletionReceipt) out["deletionReceipt"] = deletionReceipt->stored();
  return out;
}

TemplateDraftRecord TemplateDraftRecord::fromStored(const json& stored) {
  using read = TemplateDraftStored;
  if (!stored.is_object()) refuseRecord();
  const std::int64_t schema = read::integer(stored, "schema");
  TemplateDraftScope scope = TemplateDraftScope::fromStored(read::object(stored, "scope"));
  const std::optional<crypto::UUID> id = crypto::UUID::parse(read::string(stored, "id"));
  if (!id) refuseRecord();
  TemplateDraftRecord record(std::move(scope), *id,
                             TemplateDraftFields::fromStored(read::object(stored, "fields")));
  record.schema = schema;
  if (const json* itemId = read::optional(stored, "itemId")) {
    if (!itemId->is_string()) refuseRecord();
    record.itemId = itemId->get<std::string>();
  }
  record.draftSeq = read::integer(stored, "draftSeq");
  record.acknowledgedSeq = read::integer(stored, "acknowledgedSeq");
  record.baseVersion = read::integer(stored, "baseVersion");
  if (const json* acknowledged = read::optional(stored, "acknowledgedFields")) {
    record.acknowledgedFields = TemplateDraftFields::fromStored(*acknowledged);
  }
  if (const json* pending = read::optional(stored, "pending")) {
    record.pending = TemplateDraftRequest::fromStored(*pending);
  }
  if (const json* receipt = read::optional(stored, "deletionReceipt")) {
    record.deletionReceipt = TemplateDeletionReceipt::fromStored(*receipt);
  }
  return record;
}

bool TemplateDraftRecord::operator==(const TemplateDraftRecord& other) const {
  const bool sameItem = itemId.has_value() == other.itemId.has_value() &&
                        (!itemId || sameUnicodeText(*itemId, *other.itemId));
  return schema == other.schema && scope == other.scope && id == other.id && sameItem &&
         fields == other.fields && draftSeq == other.draftSeq &&
         acknowledgedSeq == other.acknowledgedSeq && baseVersion == other.baseVersion &&
         acknowledgedFields == other.acknowledgedFields && pending == other.pending &&
         deletionReceipt == other.deletionReceipt;
}

}  // namespace norvale
