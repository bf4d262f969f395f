#include "features/recipes/rules/RecipeDraftRecord.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeDraftStoredValues.h"
#include "features/recipes/rules/RecipeEditingRequests.h"

namespace norvale {

namespace {

using nlohmann::json;

[[noreturn]] void refuseRecord() {
  throw RecipeDraftFailure(RecipeDraftFailure::Kind::invalid);
}

void require(bool condition) {
  if (!condition) refuseRecord();
}

bool inSafeRange(std::int64_t value) {
  return value >= 0 && value <= kMaxSafeInteger;
}

std::vector<std::string_view> pathPieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return pieces;
}

bool workspaceMatches(const json& body, const RecipeDraftRecord& record) {
  const std::string* workspace = stringAt(body, "workspace_id");
  return workspace != nullptr && sameUnicodeText(*workspace, record.scope.workspace());
}

void validateSave(const RecipeDraftRecord& record, const RecipeDraftRequest& request,
                  const json& body) {
  require(keys(body, {"workspace_id", "base_version", "contents"}));
  require(workspaceMatches(body, record));
  const std::optional<std::int64_t> base =
      integer(member(body, "base_version"), 0, kMaxSafeInteger);
  require(base && *base == record.baseVersion);
  const RecipeDraftFields contents = RecipeDraftFields::fromSavedContents(body.at("contents"));
  require(contents == request.submittedFields.normalized());
}

void validatePending(const RecipeDraftRecord& record, const RecipeDraftRequest& request) {
  request.submittedFields.validateRaw();
  require(!record.deletionReceipt);
  require(crypto::UUID::isCanonical(request.key));
  require(request.submittedSeq <= record.draftSeq);
  require(request.baseVersion == record.baseVersion);
  require(request.body.size() <= kRecipeRequestBodyLimit);
  const json body = StrictJSON::parse(request.body, kRecipeRequestBodyLimit);
  require(body.is_object());

  const std::string itemPath =
      record.itemId ? std::string(kRecipeEditingPath) + "/" + *record.itemId : std::string();
  if (request.operation == "CREATE") {
    require(!record.itemId && !request.confirmationId);
    require(request.method == "POST" && request.path == kRecipeEditingPath);
    validateSave(record, request, body);
  } else if (request.operation == "UPDATE") {
    require(record.itemId && !request.confirmationId);
    require(request.method == "PUT" && request.path == itemPath);
    validateSave(record, request, body);
  } else if (request.operation == "COPY") {
    require(!record.itemId && record.baseVersion == 0);
    require(request.method == "POST");
    const std::vector<std::string_view> pieces = pathPieces(request.path);
    require(pieces.size() == 4 && pieces[0] == "v1" && pieces[1] == "templates-recipes" &&
            crypto::UUID::isCanonical(pieces[2]) && pieces[3] == "copies");
    require(keys(body, {"workspace_id", "source_revision", "name"}));
    require(workspaceMatches(body, record));
    require(integer(member(body, "source_revision"), 1, kMaxSafeInteger).has_value());
    const std::string* name = stringAt(body, "name");
    require(name != nullptr && sameUnicodeText(*name, request.submittedFields.normalized().name));
    require(request.submittedFields.errors().empty());
  } else if (request.operation == "DELETE") {
    require(record.itemId && request.confirmationId &&
            crypto::UUID::isCanonical(*request.confirmationId));
    require(request.method == "DELETE" && request.path == itemPath);
    require(keys(body, {"expected_version"}));
    const std::optional<std::int64_t> expected =
        integer(member(body, "expected_version"), 1, kMaxSafeInteger);
    require(expected && *expected == record.baseVersion);
  } else {
    refuseRecord();
  }
}

}  // namespace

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
  require(inSafeRange(draftSeq) && inSafeRange(durableSeq) && inSafeRange(acknowledgedSeq) &&
          inSafeRange(baseVersion));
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
    require(baseVersion != kMaxSafeInteger && deletionReceipt->version == baseVersion + 1);
  }
  if (pending) validatePending(*this, *pending);
}

json RecipeDraftRecord::stored() const {
  json out{{"schema", schema},
           {"scope", scope.stored()},
           {"id", id.uppercaseString()},
           {"fields", fields.stored()},
           {"draftSeq", draftSeq},
           {"durableSeq", durableSeq},
           {"acknowledgedSeq", acknowledgedSeq},
           {"baseVersion", baseVersion},
           {"disclosureSuppressed", disclosureSuppressed}};
  if (itemId) out["itemId"] = *itemId;
  if (acknowledgedFields) out["acknowledgedFields"] = acknowledgedFields->stored();
  if (pending) out["pending"] = pending->stored();
  if (conflict) out["conflict"] = conflict->stored();
  if (deletionReceipt) out["deletionReceipt"] = deletionReceipt->stored();
  return out;
}

RecipeDraftRecord RecipeDraftRecord::fromStored(const json& stored) {
  using read = RecipeDraftStored;
  if (!stored.is_object()) refuseRecord();
  const std::int64_t schema = read::integer(stored, "schema");
  RecipeDraftScope scope = RecipeDraftScope::fromStored(read::object(stored, "scope"));
  const std::optional<crypto::UUID> id = crypto::UUID::parse(read::string(stored, "id"));
  if (!id) refuseRecord();
  RecipeDraftRecord record(std::move(scope), *id,
                           RecipeDraftFields::fromStored(read::object(stored, "fields")));
  record.schema = schema;
  if (const json* itemId = read::optional(stored, "itemId")) {
    if (!itemId->is_string()) refuseRecord();
    record.itemId = itemId->get<std::string>();
  }
  record.draftSeq = read::integer(stored, "draftSeq");
  record.durableSeq = read::integer(stored, "durableSeq");
  record.acknowledgedSeq = read::integer(stored, "acknowledgedSeq");
  record.baseVersion = read::integer(stored, "baseVersion");
  if (const json* acknowledged = read::optional(stored, "acknowledgedFields")) {
    record.acknowledgedFields = RecipeDraftFields::fromStored(*acknowledged);
  }
  if (const json* pending = read::optional(stored, "pending")) {
    record.pending = RecipeDraftRequest::fromStored(*pending);
  }
  if (const json* conflict = read::optional(stored, "conflict")) {
    record.conflict = RecipeDraftConflict::fromStored(*conflict);
  }
  if (const json* receipt = read::optional(stored, "deletionReceipt")) {
    record.deletionReceipt = RecipeDeletionReceipt::fromStored(*receipt);
  }
  const json* suppressed = member(stored, "disclosureSuppressed");
  if (suppressed == nullptr || !suppressed->is_boolean()) refuseRecord();
  record.disclosureSuppressed = suppressed->get<bool>();
  return record;
}

bool RecipeDraftRecord::operator==(const RecipeDraftRecord& other) const {
  const bool sameItem = itemId.has_value() == other.itemId.has_value() &&
                        (!itemId || sameUnicodeText(*itemId, *other.itemId));
  return schema == other.schema && scope == other.scope && id == other.id && sameItem &&
         fields == other.fields && draftSeq == other.draftSeq && durableSeq == other.durableSeq &&
         acknowledgedSeq == other.acknowledgedSeq && baseVersion == other.baseVersion &&
         acknowledgedFields == other.acknowledgedFields && pending == other.pending &&
         conflict == other.conflict && deletionReceipt == other.deletionReceipt &&
         disclosureSuppressed == other.disclosureSuppressed;
}

}  // namespace norvale
