/*
 * Decides whether a published recipes state keeps to its agreed form, and whether a command can be
 * read. The state check goes from the optional context members and the schema version, through the
 * full list of names, to each member's own rule and the rules that tie members together, such as
 * when a run may start. The order matters: later steps dereference and read values that earlier
 * ones have proved present and typed. Nothing is changed or kept, and the first broken rule
 * returns false.
 */
#include "features/recipes/rules/RecipeWire.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/text/UnicodeText.h"
#include "features/recipes/rules/RecipeCommands.h"

namespace norvale {

namespace {

using nlohmann::json;

constexpr std::size_t kMaximumStateBytes = 262144;

// True when every entry's `key` differs; entries have passed their rules.
bool distinct(const json& array, const char* key) {
  // The set drops repeats, so ids A, B, A leave 2 in the set against 3 in the array and fail. An
  // empty array passes, 0 against 0.
  std::set<std::string> seen;
  for (const json& entry : array) seen.insert(entry.at(key).get<std::string>());
  return seen.size() == array.size();
}

// One rule serves list entries and the detail. Eight names are common; the detail adds "prompt"
// and schema 2 adds the two permission flags, so an entry expects 8 or 10 names and the detail 9
// or 11.
bool recipeObject(const json& object, bool detail, bool modern) {
  const auto at = [&](std::string_view key) { return member(object, key); };
  if (modern && (!BridgeValues::boolean(at("canEdit")) || !BridgeValues::boolean(at("canCopy")))) {
    return false;
  }
  std::vector<std::string_view> expected = {"id",       "revision", "name",   "description",
                                            "scenario", "target",   "origin", "saved"};
  if (detail) expected.push_back("prompt");
  if (modern) {
    expected.push_back("canEdit");
    expected.push_back("canCopy");
  }
  if (!keys(object, expected)) return false;
  if (!BridgeValues::uuid(at("id")) || !BridgeValues::number(at("revision"), 1) ||
      !BridgeValues::text(at("name"), 100, false) ||
      !BridgeValues::text(at("description"), 500, true) ||
      !oneOf(at("scenario"), {"ACROSS", "BEFORE", "DURING", "AFTER"}) ||
      !oneOf(at("target"), {"SINGLE", "MULTIPLE"}) || !oneOf(at("origin"), {"CURATED", "USER"}) ||
      !BridgeValues::boolean(at("saved"))) {
    return false;
  }
  return !detail || BridgeValues::text(at("prompt"), 20000, false);
}

// A missing value fails here first, which lets callers dereference the same member for distinct()
// right after. The maximum itself is allowed, and an empty array passes without the rule being
// called.
bool arrayOf(const json* value, std::size_t maximum, const std::function<bool(const json&)>& rule) {
  if (value == nullptr || !value->is_array() || value->size() > maximum) return false;
  return std::all_of(value->begin(), value->end(), rule);
}

bool targetItem(const json& item) {
  return keys(item, {"id", "label"}) && BridgeValues::uuid(member(item, "id")) &&
         BridgeValues::text(member(item, "label"), 500, false);
}

bool targetPicker(const json* picker) {
  if (picker == nullptr || !keys(*picker, {"revision", "query", "loading", "canPrevious", "canNext",
                                           "status", "items"})) {
    return false;
  }
  const auto at = [&](std::string_view key) { return member(*picker, key); };
  return BridgeValues::number(at("revision"), 0) && BridgeValues::text(at("query"), 200, true) &&
         BridgeValues::boolean(at("loading")) && BridgeValues::boolean(at("canPrevious")) &&
         BridgeValues::boolean(at("canNext")) && BridgeValues::text(at("status"), 2000, true) &&
         arrayOf(at("items"), 20, targetItem) && distinct(*at("items"), "id");
}

bool modelObject(const json& model) {
  return keys(model, {"id", "label", "available"}) &&
         BridgeValues::text(member(model, "id"), 200, false) &&
         BridgeValues::text(member(model, "label"), 200, false) &&
         BridgeValues::boolean(member(model, "available"));
}

bool selectedTargetObject(const json& target) {
  if (!keys(target, {"kind", "ids", "label"})) return false;
  const json* ids = member(target, "ids");
  if (ids == nullptr || !ids->is_array() ||
      !BridgeValues::text(member(target, "label"), 500, false)) {
    return false;
  }
  // The kind fixes the number of ids: "MEETINGS" and "FOLDER" need exactly one, despite the
  // plural, "WORKSPACE" and "MINE" none. Two meeting ids therefore fail.
  if (oneOf(member(target, "kind"), {"MEETINGS", "FOLDER"})) {
    return ids->size() == 1 && BridgeValues::uuid(&(*ids)[0]);
  }
  return oneOf(member(target, "kind"), {"WORKSPACE", "MINE"}) && ids->empty();
}

bool multipleDetail(const json& detail) {
  return detail.is_object() && oneOf(member(detail, "target"), {"MULTIPLE"});
}

}  // namespace

bool RecipeWire::state(const json& s) {
  if (!s.is_object()) return false;
  // Checked in place: a copy of a state of 256 KiB costs more than the checks.
  const json& rest = s;
  // Stays false when the member is absent, and a "MINE" target is then refused below.
  bool contextMine = false;
  const json* mine = member(s, "contextMine");
  if (mine != nullptr) {
    if (!BridgeValues::boolean(mine)) return false;
    contextMine = mine->get<bool>();
    // The two contexts exclude each other: with "contextMine" true, the folder may only be absent
    // or null.
    const json* folder = member(s, "contextFolderTarget");
    if (contextMine && folder != nullptr && !folder->is_null()) return false;
  }
  const json* contextFolder = member(s, "contextFolderTarget");
  if (contextFolder != nullptr && !contextFolder->is_null() &&
      !(keys(*contextFolder, {"id", "label"}) && BridgeValues::uuid(member(*contextFolder, "id")) &&
        BridgeValues::text(member(*contextFolder, "label"), 500, false))) {
    return false;
  }
  // Any value but 2 is checked as the older form, and the version test further down then lets only
  // 1 of those through.
  const bool modern = integer(member(rest, "schemaVersion"), 0, kMaxSafeInteger) == 2;
  const json* loadFailed = member(rest, "loadFailed");
  if (loadFailed != nullptr && !BridgeValues::boolean(loadFailed)) return false;

  std::vector<std::string_view> expected = {"schemaVersion",
                                            "epoch",
                                            "revision",
                                            "active",
                                            "loading",
                                            "status",
                                            "tab",
                                            "query",
                                            "scenario",
                                            "items",
                                            "canPrevious",
                                            "canNext",
                                            "detail",
                                            "saveAvailable",
                                            "saveOperation",
                                            "targetRevision",
                                            "selectedTarget",
                                            "targetPicker",
                                            "models",
                                            "selectedModelId",
                                            "run",
                                            "lastResultTicket",
                                            "canRun",
                                            "canResetRun"};
  const auto at = [&](std::string_view key) { return member(rest, key); };
  if (modern) {
    expected.insert(expected.end(), {"canCreate", "draftInventory", "editorOpen"});
    const auto inventoryEntry = [](const json& entry) {
      return keys(entry, {"clientDraftId", "state"}) &&
             BridgeValues::uuid(member(entry, "clientDraftId")) &&
             oneOf(member(entry, "state"), {"LOCAL", "PENDING", "CONFLICT", "SAVED", "UNVERIFIED"});
    };
    if (!BridgeValues::boolean(at("canCreate")) || !BridgeValues::boolean(at("editorOpen")) ||
        !arrayOf(at("draftInventory"), 100, inventoryEntry) ||
        !distinct(*at("draftInventory"), "clientDraftId")) {
      return false;
    }
    // An open editor rules out running. "canRun" is type-checked here because its regular check
    // comes later and get<bool>() throws on another type.
    if (at("editorOpen")->get<bool>() && BridgeValues::boolean(at("canRun")) &&
        at("canRun")->get<bool>()) {
      return false;
    }
  }
  // Optional members join the expected names only when present, so their absence is no failure. A
  // folder given as null is present and has to be named too.
  if (loadFailed != nullptr) expected.push_back("loadFailed");
  if (mine != nullptr) expected.push_back("contextMine");
  if (contextFolder != nullptr) expected.push_back("contextFolderTarget");
  if (!keys(rest, expected)) return false;

  const std::optional<std::int64_t> schema = integer(at("schemaVersion"), 1, kMaxSafeInteger);
  // An empty optional differs from both 1 and 2, so a version that could not be read fails here as
  // well.
  if (schema != 1 && schema != 2) return false;
  if (!BridgeValues::number(at("epoch"), 1) || !BridgeValues::number(at("revision"), 0) ||
      !BridgeValues::number(at("targetRevision"), 0)) {
    return false;
  }
  for (const char* flag :
       {"active", "loading", "canPrevious", "canNext", "saveAvailable", "canRun", "canResetRun"}) {
    if (!BridgeValues::boolean(at(flag))) return false;
  }
  if (!BridgeValues::text(at("status"), 2000, true) ||
      !BridgeValues::text(at("query"), 200, true) || !oneOf(at("tab"), {"DISCOVER", "MINE"}) ||
      !oneOf(at("scenario"), {"ALL", "ACROSS", "BEFORE", "DURING", "AFTER"})) {
    return false;
  }
  const auto listItem = [&](const json& item) { return recipeObject(item, false, modern); };
  if (!arrayOf(at("items"), 20, listItem) || !distinct(*at("items"), "id")) return false;
  const json& detail = *at("detail");
  if (!detail.is_null() && !recipeObject(detail, true, modern)) return false;

  const json& saveOperation = *at("saveOperation");
  // A save under way belongs to the shown detail: without a detail, or with another item's id, the
  // state fails. The null test stands before at("id"), which would throw on null.
  if (!saveOperation.is_null()) {
    if (!keys(saveOperation, {"itemId", "desired", "phase"}) ||
        !BridgeValues::uuid(member(saveOperation, "itemId")) ||
        !BridgeValues::boolean(member(saveOperation, "desired")) ||
        !oneOf(member(saveOperation, "phase"), {"SAVING", "RETRY"}) || detail.is_null() ||
        saveOperation.at("itemId") != detail.at("id")) {
      return false;
    }
  }

  const json& target = *at("selectedTarget");
  if (!target.is_null()) {
    if (!selectedTargetObject(target)) return false;
    const std::string& kind = target.at("kind").get_ref<const std::string&>();
    // Ties target and context in both directions: a "MINE" target needs "contextMine", and with
    // "contextMine" set no other kind may be selected. Having nothing selected passes either way.
    if ((kind == "MINE") != contextMine) return false;
    if (kind == "MINE" && (!multipleDetail(detail) || target.at("label") != "自分のノート")) {
      return false;
    }
    // A folder target must repeat the context folder's id and label exactly; folder A in the
    // context with folder B selected fails. The is_object() test turns away a null context before
    // it is read.
    if (kind == "FOLDER") {
      if (contextFolder == nullptr || !contextFolder->is_object() || !multipleDetail(detail) ||
          target.at("ids")[0] != contextFolder->at("id") ||
          target.at("label") != contextFolder->at("label")) {
        return false;
      }
    }
  }
  if (!targetPicker(at("targetPicker"))) return false;
  if (!arrayOf(at("models"), 100, modelObject) || !distinct(*at("models"), "id")) return false;
  const json* selectedModel = at("selectedModelId");
  if (selectedModel == nullptr || !selectedModel->is_string()) return false;
  const json* chosenModel = nullptr;
  // Ids are already known to differ, so at most one model matches. An empty selected id is allowed
  // and leaves the pointer null, which rules out "canRun" below.
  for (const json& model : *at("models")) {
    if (model.at("id") == *selectedModel) chosenModel = &model;
  }
  if (!selectedModel->get_ref<const std::string&>().empty() && chosenModel == nullptr) {
    return false;
  }
  const json& run = *at("run");
  if (!keys(run, {"phase", "ticket"}) ||
      !oneOf(member(run, "phase"), {"IDLE", "SUBMITTING", "RETRY", "RESULT"})) {
    return false;
  }
  const bool idle = run.at("phase") == "IDLE";
  // IDLE carries a null ticket and the other three phases a UUID, so RETRY with null fails, as
  // does IDLE with a ticket.
  if (idle ? !run.at("ticket").is_null() : !BridgeValues::uuid(member(run, "ticket"))) return false;
  const json& lastResult = *at("lastResultTicket");
  if (!lastResult.is_null() && !BridgeValues::uuid(&lastResult)) return false;

  // Checked one way only: a true "canRun" needs all of these, while false is accepted even when
  // they hold. A "WORKSPACE" target with a "SINGLE" recipe fails, as "MEETINGS" is the one kind
  // such a recipe can run on.
  if (at("canRun")->get<bool>()) {
    const bool ready = at("active")->get<bool>() && !at("loading")->get<bool>() &&
                       !at("targetPicker")->at("loading").get<bool>() && saveOperation.is_null() &&
                       idle && !detail.is_null() && !target.is_null() &&
                       (multipleDetail(detail) || target.at("kind") == "MEETINGS") &&
                       chosenModel != nullptr && chosenModel->at("available").get<bool>();
    if (!ready) return false;
  }
  // A run of unknown outcome may be given up as well as a finished one.
  if (at("canResetRun")->get<bool>() &&
      (!at("active")->get<bool>() || (run.at("phase") != "RESULT" && run.at("phase") != "RETRY"))) {
    return false;
  }
  // A state of exactly 262144 bytes still passes. A JSON exception while measuring counts as a
  // refusal instead of reaching the caller.
  try {
    return canonicalJSONSize(s) <= kMaximumStateBytes;
  } catch (const json::exception&) {
    return false;
  }
}

// Runs the real reader and drops its result, so this answer cannot drift from what
// readRecipeCommand accepts.
bool RecipeWire::command(std::string_view action, const json& payload) {
  return readRecipeCommand(action, payload).has_value();
}

}  // namespace norvale
