/*
 * Decides whether a page address or a whole editor state is acceptable, keeping nothing between
 * calls. The state check first fixes the exact key set, then single values, then the nested lists
 * and objects through small helpers, and last the rules that tie parts together. That order
 * matters, because later steps dereference and convert values that earlier steps have proved
 * present and of the right type. A broken rule leaves by exception, so a normal return is the only
 * sign of acceptance.
 */
#include "features/recipes/rules/RecipeEditorPageChecks.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/text/URLParts.h"
#include "features/recipes/rules/RecipeDraftFields.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// 256 × 1024, inclusive: a state of exactly 262,144 passes and 262,145 is refused.
constexpr std::size_t kEditorStateLimit = 262'144;

[[noreturn]] void refuseEditorState() {
  throw BridgeFailure(BridgeFailure::Kind::badFrame);
}

// The argument is evaluated before the call, so this cannot shield a bad dereference inside it.
// Callers rely on the left-to-right short circuit of && and put null and type tests first.
void requireInEditorState(bool holds) {
  if (!holds) refuseEditorState();
}

// A missing value (null pointer) is refused, while a JSON null is accepted as "no id".
bool editorNullOrUUID(const json* value) {
  return value != nullptr && (value->is_null() || BridgeValues::uuid(value));
}

void checkFieldErrors(const json* errors) {
  requireInEditorState(errors != nullptr && errors->is_array() && errors->size() <= 16);
  for (const json& entry : *errors) {
    requireInEditorState(
        entry.is_object() && keys(entry, {"path", "code"}) &&
        oneOf(member(entry, "path"),
              {"name", "description", "icon", "category", "scenario", "target", "prompt",
               "modelPolicy", "modelPolicy.mode", "modelPolicy.modelId"}) &&
        oneOf(member(entry, "code"), {"REQUIRED", "TOO_LONG", "INVALID", "UNAVAILABLE"}));
  }
}

// Checks up to 100 models, each with a distinct id; an empty array passes.
void checkModels(const json* models) {
  requireInEditorState(models != nullptr && models->is_array() && models->size() <= 100);
  for (const json& model : *models) {
    requireInEditorState(model.is_object() && keys(model, {"id", "label", "available"}) &&
                         BridgeValues::text(member(model, "id"), 200, false) &&
                         BridgeValues::text(member(model, "label"), 200, false) &&
                         BridgeValues::boolean(member(model, "available")));
  }
  // This second pass dereferences each id, which holds only because the first pass proved that
  // every model has one. insert().second is false for a repeat, so ids "a", "b", "a" are refused
  // at the third model.
  std::set<std::string> seen;
  for (const json& model : *models)
    requireInEditorState(seen.insert(*stringAt(model, "id")).second);
}

void checkPending(const json* pending) {
  requireInEditorState(pending != nullptr);
  // JSON null means that no operation is in flight, and there is nothing more to check.
  if (pending->is_null()) return;
  requireInEditorState(pending->is_object() && keys(*pending, {"kind", "phase", "submittedSeq"}) &&
                       oneOf(member(*pending, "kind"), {"CREATE", "UPDATE", "COPY", "DELETE"}) &&
                       oneOf(member(*pending, "phase"), {"SENDING", "UNKNOWN", "CLEANUP"}) &&
                       BridgeValues::number(member(*pending, "submittedSeq"), 0));
}

void checkConflict(const json* conflict) {
  requireInEditorState(conflict != nullptr);
  if (conflict->is_null()) return;
  requireInEditorState(conflict->is_object() &&
                       keys(*conflict, {"serverVersion", "availableViews"}) &&
                       BridgeValues::number(member(*conflict, "serverVersion"), 1));
  const json* views = member(*conflict, "availableViews");
  // Array equality includes order and length, so ["BASE", "LOCAL", "SERVER"] or a list of two
  // views is refused.
  requireInEditorState(views != nullptr && *views == json::array({"LOCAL", "BASE", "SERVER"}));
}

// A version as the confirmation compares it: 1 ... 2^53 - 1, anything else
// none.
std::optional<std::int64_t> confirmedVersion(const json* value) {
  return integer(value, 1, kMaxSafeInteger);
}

// Needs a state whose key set, "itemId" and "baseVersion" have already been checked, since it
// dereferences the state's item without a null test.
void checkDeleteConfirmation(const json& state) {
  const json* confirmation = member(state, "deleteConfirmation");
  requireInEditorState(confirmation != nullptr);
  if (confirmation->is_null()) return;
  requireInEditorState(
      confirmation->is_object() &&
      keys(*confirmation, {"confirmationId", "itemId", "baseVersion", "itemName"}) &&
      BridgeValues::uuid(member(*confirmation, "confirmationId")) &&
      BridgeValues::text(member(*confirmation, "itemName"), 100, false));
  const json* item = member(*confirmation, "itemId");
  const json* stateItem = member(state, "itemId");
  // With an item in the state, the confirmation must name that same item, so a confirmation left
  // over from another recipe is refused.
  if (stateItem->is_string()) {
    requireInEditorState(item->is_string() && *item == *stateItem);
  } else {
    requireInEditorState(!item->is_string());
  }
  // Both sides go through the same reading, so two versions without a usable number match each
  // other. State 0 and confirmation null both give none and pass; state 3 with confirmation 3
  // passes, and state 3 with confirmation 2 or null is refused.
  requireInEditorState(confirmedVersion(member(*confirmation, "baseVersion")) ==
                       confirmedVersion(member(state, "baseVersion")));
}

void checkDiscardConfirmation(const json* confirmation) {
  requireInEditorState(confirmation != nullptr);
  if (confirmation->is_null()) return;
  requireInEditorState(confirmation->is_object() &&
                       keys(*confirmation, {"confirmationId", "hasPending"}) &&
                       BridgeValues::uuid(member(*confirmation, "confirmationId")) &&
                       BridgeValues::boolean(member(*confirmation, "hasPending")));
}

}  // namespace

bool recipeEditorURL(const std::optional<std::string_view>& url, bool resource) {
  if (!url) return false;
  std::optional<URLParts> parts = splitURL(*url);
  if (!parts) return false;
  if (parts->scheme != kRecipeEditorScheme || parts->host != "app") return false;
  // These parts are optionals, so the test is for presence.
  if (parts->port || parts->query || parts->fragment || parts->userInfo) return false;
  return parts->path == "/index.html" || (resource && parts->path == "/recipe-editor.css");
}

void validateRecipeEditorState(const json& state) {
  requireInEditorState(
      state.is_object() &&
      keys(state,
           {"schemaVersion",       "contextEpoch",     "active",          "editingGeneration",
            "clientDraftId",       "itemId",           "baseVersion",     "draftSeq",
            "acceptedSeq",         "durableSeq",       "acknowledgedSeq", "compositionGeneration",
            "composing",           "saveState",        "display",         "fields",
            "fieldErrors",         "status",           "canSave",         "canDelete",
            "canUseSaved",         "pendingOperation", "conflict",        "deleteConfirmation",
            "discardConfirmation", "closeRequestId",   "models",          "draftRefusal"}));
  // Returns a pointer into the state, without a copy. Dereferences further down rely on the key
  // check above having found every name.
  const auto at = [&](std::string_view key) { return member(state, key); };
  const auto count = [&](std::string_view key) { return integer(at(key), 0, kMaxSafeInteger); };

  // An unusable "schemaVersion" gives an empty optional, which never equals 1, so it needs no test
  // of its own.
  requireInEditorState(count("schemaVersion") == 1 && BridgeValues::number(at("contextEpoch"), 1) &&
                       BridgeValues::uuid(at("editingGeneration")) &&
                       BridgeValues::uuid(at("clientDraftId")) && editorNullOrUUID(at("itemId")));

  // Has to run before the counters are dereferenced below.
  for (std::string_view key : {"baseVersion", "draftSeq", "acceptedSeq", "durableSeq",
                               "acknowledgedSeq", "compositionGeneration"})
    requireInEditorState(count(key).has_value());
  const std::int64_t accepted = *count("acceptedSeq");
  // The accepted number is the ceiling for the others. With accepted 7, draft 7, durable 5 and
  // acknowledged 6 pass; draft 6 or durable 8 is refused.
  requireInEditorState(*count("draftSeq") == accepted && *count("durableSeq") <= accepted &&
                       *count("acknowledgedSeq") <= accepted);

  for (std::string_view key : {"active", "composing", "canSave", "canDelete", "canUseSaved"})
    requireInEditorState(BridgeValues::boolean(at(key)));
  // get<bool>() throws the JSON library's own exception on another type, so the loop above must
  // come first.
  const bool offers =
      at("canSave")->get<bool>() || at("canDelete")->get<bool>() || at("canUseSaved")->get<bool>();

  requireInEditorState(
      BridgeValues::text(at("status"), 2000, true) &&
      oneOf(at("display"), {"LOCAL", "BASE", "SERVER"}) &&
      oneOf(at("saveState"), {"LOCAL_DIRTY", "LOCAL_SAVED", "INVALID", "SAVING", "SAVED", "UNKNOWN",
                              "CONFLICT", "ERROR", "ACCESS_UNVERIFIED", "REVOKED", "DELETED"}) &&
      editorNullOrUUID(at("closeRequestId")));
  checkFieldErrors(at("fieldErrors"));
  checkModels(at("models"));

  const json& fields = *at("fields");
  if (fields.is_null()) {
    // Without fields there is nothing to save, delete or complain about. The error list is already
    // known to be an array here, so empty() means that it has no entries.
    requireInEditorState(!offers && at("fieldErrors")->empty() && at("conflict")->is_null());
  } else {
    requireInEditorState(fields.is_object());
    // The result is dropped; the call is made for what it throws on bad fields.
    RecipeDraftFields::fromWire(fields);
  }

  checkPending(at("pendingOperation"));
  if (!at("pendingOperation")->is_null()) requireInEditorState(!offers);
  checkConflict(at("conflict"));
  checkDeleteConfirmation(state);
  checkDiscardConfirmation(at("discardConfirmation"));
  // Why the draft is not stored, while "saveState" is "ERROR".
  const nlohmann::json* refusal = at("draftRefusal");
  // A refusal reason requires "ERROR", but not the other way round: "ERROR" with a null reason
  // passes.
  requireInEditorState(refusal->is_null() || (oneOf(refusal, {"DISK_FULL", "KEYRING_UNAVAILABLE",
                                                              "DRAFT_LIMIT", "FOLDER_REFUSED"}) &&
                                              oneOf(at("saveState"), {"ERROR"})));

  // In these two states no recipe content may remain. Null fields also bring in the earlier rule
  // for missing fields, so the offers are false and the error list is empty as well.
  if (oneOf(at("saveState"), {"ACCESS_UNVERIFIED", "REVOKED"}))
    requireInEditorState(fields.is_null() && at("deleteConfirmation")->is_null() &&
                         at("conflict")->is_null());

  requireInEditorState(canonicalJSONSize(state) <= kEditorStateLimit);
}

}  // namespace norvale
