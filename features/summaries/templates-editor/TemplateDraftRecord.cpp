/*
 * Checks a template draft record as a whole and passes its stored form and comparison to
 * DraftRecordCoding. validate() goes from the general to the particular: content first, then
 * counters, item id and version, then the deletion receipt, and last the pending request. A
 * pending request is checked in validatePending for what all kinds share, then handed by kind to
 * validateSave, validateCopy or validateDelete, which tie its method, path and body to the record.
 * The first rule that fails throws, so later checks may rely on earlier ones. Nothing here changes
 * the record.
 */
#include "features/summaries/templates-editor/TemplateDraftRecord.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "features/drafts/rules/DraftRecordCoding.h"
#include "features/drafts/rules/DraftRequestChecks.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateEditingRequests.h"

namespace norvale {

namespace {

using nlohmann::json;

// Both requireRecord and the branch for an unknown kind end here, so a rule broken in this file
// surfaces as the one kind, invalid, with no hint of which rule it was.
[[noreturn]] void refuseRecord() {
  throw TemplateDraftFailure(TemplateDraftFailure::Kind::invalid);
}

void requireRecord(bool condition) {
  if (!condition) refuseRecord();
}

// Covers creates and updates, which differ in method, path and whether the record has an item id.
// The body has to carry the record's workspace and base version, while its contents may differ
// from the record's fields.
void validateSave(const TemplateDraftRecord& record, const TemplateDraftRequest& request,
                  const std::string& kind, const json& body) {
  const bool create = kind == "CREATE";
  requireRecord(!request.confirmationId);
  requireRecord(request.method == (create ? "POST" : "PUT"));
  // For an update the item id is tested before it is dereferenced, because the rule that an update
  // needs one comes only after this. The comparison is exact: a trailing slash is enough to
  // refuse.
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

// A copy makes a new item, so the record must still look unsaved: no item id and version 0. Unlike
// a save, it depends on the record's current fields, which must be free of errors and whose
// normalised name must fit the body's.
void validateCopy(const TemplateDraftRecord& record, const TemplateDraftRequest& request,
                  const json& body) {
  requireRecord(record.schema == 2 && !record.itemId && record.baseVersion == 0);
  requireRecord(record.fields.errors().empty());
  requireRecord(!request.confirmationId && request.method == "POST");
  requireRecord(DraftRequestChecks::isCopyPath(request.path));
  requireRecord(DraftRequestChecks::copyBodyFits(body, record.scope.workspace(),
                                                 record.fields.normalized().name));
}

// A deletion needs an item to address and a confirmation id. The body is checked against the
// record's base version, so version 3 in the record calls for an expected version of 3.
void validateDelete(const TemplateDraftRecord& record, const TemplateDraftRequest& request,
                    const json& body) {
  requireRecord(record.schema == 2 && record.itemId);
  requireRecord(request.method == "DELETE" &&
                request.path == DraftRequestChecks::itemPath(kTemplateEditingPath, *record.itemId));
  // The confirmation id only has to parse as a UUID, so upper case passes here, whereas the
  // request key must be in canonical form.
  requireRecord(request.confirmationId && crypto::UUID::parse(*request.confirmationId).has_value());
  requireRecord(DraftRequestChecks::deletionBodyFits(body, record.baseVersion));
}

void validatePending(const TemplateDraftRecord& record, const TemplateDraftRequest& request) {
  requireRecord(!record.deletionReceipt);
  requireRecord(crypto::UUID::isCanonical(request.key));
  // The request was built at some point of the draft's history, never ahead of it: with draftSeq
  // 5, a submittedSeq of 5 passes and 6 is refused. Later edits raise draftSeq only, so the
  // request stays valid.
  requireRecord(request.submittedSeq >= 0 && request.submittedSeq <= record.draftSeq);
  requireRecord(request.baseVersion == record.baseVersion);
  // The size is checked before parsing, so an oversized body is refused as invalid without
  // reaching the parser.
  requireRecord(request.body.size() <= kTemplateRequestBodyLimit);
  std::string kind;
  // Format 2 has to state the kind. Format 1 may lack it, so it is worked out from the method, and
  // only the two saves are accepted there: a stored "COPY" or "DELETE" is refused under format 1.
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

// The format and the deletion receipt are not parameters: they keep the defaults 2 and none, and a
// caller that needs others sets them afterwards.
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
  // The edited fields need only pass the raw limits, because a draft in progress may hold field
  // errors such as an empty name. Acknowledged content is held to more: no errors, and already
  // equal to its normalised form.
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
  // Item id and version go together: an item has version 1 or higher and acknowledged content, a
  // draft without one stays at version 0.
  if (itemId) {
    requireRecord(crypto::UUID::isCanonical(*itemId) && baseVersion >= 1 && acknowledgedFields);
  } else {
    requireRecord(baseVersion == 0);
  }
  if (deletionReceipt) {
    requireRecord(schema == 2 && !pending && itemId && *itemId == deletionReceipt->id);
    requireRecord(deletionReceipt->state == "DELETED");
    // The deletion counts as one more version, so a record at version 3 needs a receipt at version
    // 4. The upper bound is tested first so that adding one cannot leave the permitted range.
    requireRecord(baseVersion < kMaxSafeInteger && deletionReceipt->version == baseVersion + 1);
  }
  if (pending) validatePending(*this, *pending);
}

using TemplateRecordCoding = DraftRecordCoding<TemplateDraftRecord, TemplateDraftFailure>;

json TemplateDraftRecord::stored() const {
  return TemplateRecordCoding::stored(*this, TemplateRecordCoding::IdCase::lower);
}

TemplateDraftRecord TemplateDraftRecord::fromStored(const json& stored) {
  return TemplateRecordCoding::fromStored(stored);
}

bool TemplateDraftRecord::operator==(const TemplateDraftRecord& other) const {
  return TemplateRecordCoding::sameMembers(*this, other);
}

}  // namespace norvale
