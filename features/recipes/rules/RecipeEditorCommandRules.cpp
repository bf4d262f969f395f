/*
 * Decides whether a page command is well formed before its values are used. The two ids common to
 * all actions are checked first, then the action picks the key set and the value rules. The
 * functions here only read the payload and keep no state, and an action that matches no branch is
 * refused.
 */
#include "features/recipes/rules/RecipeEditorCommandRules.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/BridgeValues.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeDraftFields.h"

namespace norvale {

namespace {

using nlohmann::json;

// Runs the real field parser and drops its result: only whether it throws counts, so this check
// cannot drift from what fromWire accepts. A missing value is false, and exceptions of other types
// pass through.
bool fieldsObject(const json* value) {
  if (value == nullptr) return false;
  try {
    RecipeDraftFields::fromWire(*value);
    return true;
  } catch (const RecipeDraftFailure&) {
    return false;
  } catch (const json::exception&) {
    return false;  // a text the JSON writer cannot write
  }
}

// Adds the two shared names to an action's own, so an action without further keys passes an empty
// list and still refuses a payload with an extra one.
bool hasKeys(const json& payload, std::initializer_list<std::string_view> extra) {
  std::vector<std::string_view> names = {"editingGeneration", "clientDraftId"};
  names.insert(names.end(), extra.begin(), extra.end());
  return keys(payload, names);
}

}  // namespace

bool validRecipeEditorCommand(std::string_view action, const json& payload) {
  // Gives a pointer to the member, which the checks below take directly, so a missing key needs no
  // separate test there.
  const auto at = [&](std::string_view key) { return member(payload, key); };
  if (!payload.is_object() || !BridgeValues::uuid(at("editingGeneration")) ||
      !BridgeValues::uuid(at("clientDraftId"))) {
    return false;
  }
  if (action == "COMMIT_RECIPE_DRAFT") {
    // A commit's sequence starts at 1, while saving accepts 0, the sequence of a draft not yet
    // edited.
    return hasKeys(payload, {"draftSeq", "fields"}) && BridgeValues::number(at("draftSeq"), 1) &&
           fieldsObject(at("fields"));
  }
  if (action == "RECIPE_COMPOSITION") {
    return hasKeys(payload, {"compositionGeneration", "composing"}) &&
           BridgeValues::number(at("compositionGeneration"), 0) &&
           BridgeValues::boolean(at("composing"));
  }
  if (action == "SAVE_RECIPE") {
    return hasKeys(payload, {"draftSeq", "compositionGeneration"}) &&
           BridgeValues::number(at("draftSeq"), 0) &&
           BridgeValues::number(at("compositionGeneration"), 0);
  }
  if (action == "RETRY_RECIPE_MUTATION" || action == "RECHECK_RECIPE_ACCESS" ||
      action == "REQUEST_DELETE_RECIPE" || action == "REQUEST_CLOSE_RECIPE_EDITOR" ||
      action == "REQUEST_DISCARD_RECIPE_DRAFT") {
    return hasKeys(payload, {});
  }
  if (action == "DISCARD_RECIPE_DRAFT" || action == "CANCEL_RECIPE_DISCARD") {
    return hasKeys(payload, {"confirmationId"}) && BridgeValues::uuid(at("confirmationId"));
  }
  if (action == "CONFIRM_DELETE_RECIPE") {
    return hasKeys(payload, {"confirmationId", "confirmed"}) &&
           BridgeValues::uuid(at("confirmationId")) && BridgeValues::boolean(at("confirmed"));
  }
  if (action == "VIEW_RECIPE_CONFLICT") {
    return hasKeys(payload, {"serverVersion", "view"}) &&
           BridgeValues::number(at("serverVersion"), 1) &&
           oneOf(at("view"), {"LOCAL", "BASE", "SERVER"});
  }
  if (action == "RESOLVE_RECIPE_CONFLICT") {
    // The key check must come first: the SERVER branch below dereferences mergedFields without a
    // null test of its own.
    if (!hasKeys(payload, {"serverVersion", "choice", "mergedFields"}) ||
        !BridgeValues::number(at("serverVersion"), 1)) {
      return false;
    }
    // Taking the server's version must carry an explicit null, and MERGED must carry valid fields.
    // SERVER with fields is refused, so a page cannot send a merge that would be ignored.
    if (oneOf(at("choice"), {"SERVER"})) return at("mergedFields")->is_null();
    return oneOf(at("choice"), {"MERGED"}) && fieldsObject(at("mergedFields"));
  }
  if (action == "RECIPE_EDITOR_CLOSE_READY") {
    return hasKeys(payload, {"closeRequestId", "draftSeq", "compositionGeneration", "composing"}) &&
           BridgeValues::uuid(at("closeRequestId")) && BridgeValues::number(at("draftSeq"), 0) &&
           BridgeValues::number(at("compositionGeneration"), 0) &&
           BridgeValues::boolean(at("composing"));
  }
  if (action == "USE_SAVED_RECIPE") {
    return hasKeys(payload, {"draftSeq", "acknowledgedVersion"}) &&
           BridgeValues::number(at("draftSeq"), 0) &&
           BridgeValues::number(at("acknowledgedVersion"), 1);
  }
  // Unknown actions end here even when both ids are valid, for example NEW_RECIPE.
  return false;
}

}  // namespace norvale
