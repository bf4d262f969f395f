/*
 * Decides whether a draft record is consistent and converts it to and from its stored JSON.
 * validate() checks the record's own members first and the pending request last, because
 * validatePending() compares the request with an item id and base version that must already be
 * sound. For CREATE and UPDATE that check goes on to validateSave(), which reads the content back
 * out of the request body. fromStored() does not call validate(), so a decoded record is unchecked
 * until its caller does.
 */
#include "features/recipes/rules/RecipeDraftRecord.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "features/drafts/rules/DraftRecordCoding.h"
#include "features/drafts/rules/DraftRequestChecks.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeDraftStoredValues.h"
#include "features/recipes/rules/RecipeEditingRequests.h"

namespace norvale {

namespace {

using nlohmann::json;

[[noreturn]] void refuseRecord() {
  throw RecipeDraftFailure(RecipeDraftFailure::Kind::invalid);
}

// The condition is computed before the call, so a test that dereferences an optional must follow a
// presence check, either within the same && or in an earlier require().
void require(bool condition) {
  if (!condition) refuseRecord();
}

void validateSave(const RecipeDraftRecord& record, const RecipeDraftRequest& request,
                  const json& body) {
  // Must come before body.at("contents"), which throws the JSON library's own exception when the
  // key is absent.
  require(DraftRequestChecks::saveBodyFits(body, record.scope.workspace(), record.baseVersion));
  const RecipeDraftFields contents = RecipeDraftFields::fromSavedContents(body.at("contents"));
  // The body carries normalised text, so the submitted fields are normalised before comparing: a
  // submitted CR LF matches an LF in the body.
  require(contents == request.submittedFields.normalized());
}

void validatePending(const RecipeDraftRecord& record, const RecipeDraftRequest& request) {
  request.submittedFields.validateRaw();
  require(!record.deletionReceipt);
  require(crypto::UUID::isCanonical(request.key));
  // Edits may go on after a request was made, so the draft may be ahead of it but never behind.
  // The base version, by contrast, must not move while the request is pending.
  require(request.submittedSeq <= record.draftSeq);
  require(request.baseVersion == record.baseVersion);
  // Tested before parsing so that an oversized body is refused as an invalid record and not
  // through the parser's own failure.
  require(request.body.size() <= kRecipeRequestBodyLimit);
  const json body = StrictJSON::parse(request.body, kRecipeRequestBodyLimit);
  require(body.is_object());

  // Used only by UPDATE and DELETE, which both require an item id before they compare the path.
  const std::string itemPath =
      record.itemId ? DraftRequestChecks::itemPath(kRecipeEditingPath, *record.itemId) : "";
  if (request.operation == "CREATE") {
    require(!record.itemId && !request.confirmationId);
    require(request.method == "POST" && request.path == kRecipeEditingPath);
    validateSave(record, request, body);
  } else if (request.operation == "UPDATE") {
    require(record.itemId && !request.confirmationId);
    require(request.method == "PUT" && request.path == itemPath);
    validateSave(record, request, body);
  } else if (request.operation == "COPY") {
    // A copy becomes a new item, so the record has no id yet; the path names the source instead.
    require(!record.itemId && record.baseVersion == 0);
    require(request.method == "POST");
    require(DraftRequestChecks::isCopyPath(request.path));
    require(DraftRequestChecks::copyBodyFits(body, record.scope.workspace(),
                                             request.submittedFields.normalized().name));
    // A copy's body holds no full contents, so the save rules that validateSave() applies through
    // fromSavedContents() are checked here directly.
    require(request.submittedFields.errors().empty());
  } else if (request.operation == "DELETE") {
    require(record.itemId && request.confirmationId &&
            crypto::UUID::isCanonical(*request.confirmationId));
    require(request.method == "DELETE" && request.path == itemPath);
    require(DraftRequestChecks::deletionBodyFits(body, record.baseVersion));
  } else {
    refuseRecord();
  }
}

}  // namespace

// Checks nothing; the sequences start at 0 and the caller runs validate().
RecipeDraftRecord::RecipeDraftRecord(RecipeDraftScope scope, crypto::UUID id,
                                     RecipeDraftFields fields, std::optional<std::string> itemId,
                                     std::int64_t baseVersion,
                                     std::optional<RecipeDraftFields> acknowledgedFields)
    : scope(std::move(scope)),
      id(id),
      itemId(std::move(itemId)),
      fields(std::move(fields)),
      baseVersion(baseVersion),
      acknowledgedFields(std::move(acknowledgedFields)) {}

void RecipeDraftRecord::validate() const {
  fields.validateRaw();
  require(schema == 1);
  require(crypto::UUID::isCanonical(scope.actor()) && crypto::UUID::isCanonical(scope.workspace()));
  require(DraftRequestChecks::inSafeRange(draftSeq) &&
          DraftRequestChecks::inSafeRange(durableSeq) &&
          DraftRequestChecks::inSafeRange(acknowledgedSeq) &&
          DraftRequestChecks::inSafeRange(baseVersion));
  // The draft bounds both other sequences, but these are not ordered against each other: draft 4,
  // durable 3, acknowledged 4 is valid.
  require(draftSeq >= durableSeq && draftSeq >= acknowledgedSeq);
  if (itemId) {
    require(baseVersion != 0 && crypto::UUID::isCanonical(*itemId) && acknowledgedFields);
  } else {
    require(baseVersion == 0);
  }
  if (acknowledgedFields) {
    acknowledgedFields->validateRaw();
    require(acknowledgedFields->errors().empty());
    require(acknowledgedFields->isNormalized());
  }
  if (conflict) {
    require(conflict->version >= 1);
    require(conflict->base.errors().empty() && conflict->server.errors().empty());
    conflict->base.validateRaw();
    conflict->server.validateRaw();
  }
  if (deletionReceipt) {
    require(!pending && itemId && sameUnicodeText(deletionReceipt->id, *itemId));
    // A deletion raises the version by one, so base 3 needs a receipt of 4. The maximum is
    // excluded first because the sum would leave the safe integer range.
    require(baseVersion != kMaxSafeInteger && deletionReceipt->version == baseVersion + 1);
  }
  if (pending) validatePending(*this, *pending);
}

using RecipeRecordCoding = DraftRecordCoding<RecipeDraftRecord, RecipeDraftFailure>;

// The shared coding writes the common members and the rest are added here. A new member of this
// record needs matching lines in fromStored() and operator==.
json RecipeDraftRecord::stored() const {
  json out = RecipeRecordCoding::stored(*this, RecipeRecordCoding::IdCase::upper);
  out["durableSeq"] = durableSeq;
  out["disclosureSuppressed"] = disclosureSuppressed;
  if (conflict) out["conflict"] = conflict->stored();
  return out;
}

RecipeDraftRecord RecipeDraftRecord::fromStored(const json& stored) {
  using read = RecipeDraftStored;
  RecipeDraftRecord record = RecipeRecordCoding::fromStored(stored);
  record.durableSeq = read::integer(stored, "durableSeq");
  if (const json* conflict = read::optional(stored, "conflict")) {
    record.conflict = RecipeDraftConflict::fromStored(*conflict);
  }
  // A missing flag is refused and not taken as false.
  const json* suppressed = member(stored, "disclosureSuppressed");
  if (suppressed == nullptr || !suppressed->is_boolean()) refuseRecord();
  record.disclosureSuppressed = suppressed->get<bool>();
  return record;
}

bool RecipeDraftRecord::operator==(const RecipeDraftRecord& other) const {
  return RecipeRecordCoding::sameMembers(*this, other) && durableSeq == other.durableSeq &&
         conflict == other.conflict && disclosureSuppressed == other.disclosureSuppressed;
}

}  // namespace norvale
