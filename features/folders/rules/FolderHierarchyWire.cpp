/*
 * Decides whether JSON for the folder hierarchy features is well formed: commands by their action
 * and payload, rows by item, and the whole slot by state. state first checks the shape with item,
 * moveObject and settingsObject, then compares the hierarchy with the rest of the slot, and last
 * requires an inactive slot to be blank. The later steps index straight into the JSON, so they
 * depend on the earlier ones having passed. The answer is a plain yes or no, without the reason
 * for a refusal.
 */
#include "features/folders/rules/FolderHierarchyWire.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/folders/rules/FolderCommands.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/folders/rules/FolderWireValues.h"

namespace norvale {

namespace {

using nlohmann::json;

using folders::counter;

using folders::flag;
using folders::isFalse;
using folders::isTrue;
using folders::word;

// Text of at most 100 that is not empty (not trimmed).
bool pathLabel(const json* value) {
  // text has to pass first, because the dereference and get_ref need a string that is there.
  return BridgeValues::text(value, 100, true) && !value->get_ref<const std::string&>().empty();
}

// Checks the move dialog's part by itself: the fields, then the rows, then that the selection
// points at one of those rows. Whether the buttons fit the rest of the slot is left to state.
bool moveObject(const json* move) {
  if (move == nullptr) return false;
  const auto at = [&](std::string_view key) { return member(*move, key); };
  if (!keys(*move, {"query", "queryRevision", "composing", "items", "selectedToken", "loading",
                    "hasNext", "hasPrevious", "message", "previewRevision", "previewPhase",
                    "warning", "canPreview", "canConfirm"})) {
    return false;
  }
  if (!BridgeValues::text(at("query"), 200, true) || !counter(at("queryRevision")) ||
      !counter(at("previewRevision")) || !BridgeValues::text(at("message"), 2000, true)) {
    return false;
  }
  for (std::string_view key :
       {"composing", "loading", "hasNext", "hasPrevious", "canPreview", "canConfirm"}) {
    if (!flag(at(key))) return false;
  }
  if (!oneOf(at("previewPhase"), {"NONE", "LOADING", "READY", "UNKNOWN", "EXPIRED", "STALE"})) {
    return false;
  }
  // The warning is either empty or exactly the retained-links notice; no other text passes.
  const json* warning = at("warning");
  if (!word(warning, "") && !word(warning, FolderHTTP::retainedLinksNotice)) return false;
  const json* items = at("items");
  if (items == nullptr || !items->is_array() || items->size() > 100) return false;
  // insert reports false in second for a token already seen, so two rows with the same token
  // refuse the object. The uuid test before it makes sure that get finds a string.
  std::set<std::string> tokens;
  for (const json& row : *items) {
    if (!keys(row, {"destinationToken", "label", "kind", "isCurrent"}) ||
        !BridgeValues::uuid(member(row, "destinationToken")) ||
        !tokens.insert(row["destinationToken"].get<std::string>()).second ||
        !pathLabel(member(row, "label")) || !oneOf(member(row, "kind"), {"SPACE", "FOLDER"}) ||
        !flag(member(row, "isCurrent"))) {
      return false;
    }
  }
  // A missing key is refused, while null means that nothing is selected.
  const json* selected = at("selectedToken");
  if (selected == nullptr) return false;
  if (selected->is_null()) return true;
  if (!BridgeValues::uuid(selected)) return false;
  // The selected token must belong to a listed row that is not the folder's current place. A token
  // left over from an earlier list is refused, and so is one whose row has isCurrent true.
  return std::any_of(items->begin(), items->end(), [&](const json& row) {
    return row["destinationToken"] == *selected && row["isCurrent"] == false;
  });
}

// Checks the shape of the settings dialog's part and the state word of each field. Whether canSave
// may be true depends on the draft and the folder's rights, which state compares.
bool settingsObject(const json* settings) {
  if (settings == nullptr || !keys(*settings, {"fieldResults", "closeRequested", "canSave"}) ||
      !flag(member(*settings, "closeRequested")) || !flag(member(*settings, "canSave"))) {
    return false;
  }
  const json& results = (*settings)["fieldResults"];
  if (!keys(results, {"name", "icon", "description"})) return false;
  for (const auto& [key, value] : results.items()) {
    if (!oneOf(&value, {"UNCHANGED", "UNSAVED", "SAVING", "SAVED", "UNKNOWN", "FAILED"})) {
      return false;
    }
  }
  return true;
}

// A field in one of these states needs the matching right on the folder before canSave may be
// true.
bool unsavedOrFailed(const json& value) {
  return value == "UNSAVED" || value == "FAILED";
}

}  // namespace

const std::set<std::string, std::less<>>& FolderHierarchyWire::actions() {
  // Built once, on the first call. std::less<> lets contains look up a string_view without making
  // a std::string.
  static const std::set<std::string, std::less<>> set = {
      "NEW_CHILD_FOLDER",    "OPEN_FOLDER_SETTINGS", "OPEN_FOLDER_MOVE",   "FOLDER_BREADCRUMB",
      "FOLDER_MOVE_QUERY",   "FOLDER_MOVE_PAGE",     "FOLDER_MOVE_SELECT", "FOLDER_MOVE_PREVIEW",
      "FOLDER_MOVE_CONFIRM", "FOLDER_SETTINGS_SAVE", "FOLDER_KEEP_EDITING"};
  return set;
}

// The parsed command is dropped; what counts is whether readFolderCommand could read it. An
// unknown action gives nullopt rather than false, so the caller can tell it from a bad payload.
std::optional<bool> FolderHierarchyWire::command(std::string_view action, const json& payload) {
  if (!actions().contains(action)) return std::nullopt;
  return readFolderCommand(action, payload).has_value();
}

// Used for the rows of the list and for the open folder, so both obey the same rules.
bool FolderHierarchyWire::item(const json& item) {
  const auto at = [&](std::string_view key) { return member(item, key); };
  if (!keys(item, {"id", "name", "icon", "description", "version", "canRename", "canAdd",
                   "canRemove", "hierarchy"})) {
    return false;
  }
  // The name is measured as it stands and trimmed just for the blank test: three spaces fit the
  // limit of 100 but trim to nothing and are refused.
  if (!BridgeValues::uuid(at("id")) || !BridgeValues::text(at("name"), 100, true) ||
      FolderHTTP::trim(at("name")->get_ref<const std::string&>()).empty()) {
    return false;
  }
  if (!(at("icon")->is_null() || BridgeValues::text(at("icon"), 100, true)) ||
      !(at("description")->is_null() || BridgeValues::text(at("description"), 2000, true)) ||
      !counter(at("version")) || !flag(at("canRename")) || !flag(at("canAdd")) ||
      !flag(at("canRemove"))) {
    return false;
  }
  const json& hierarchy = item["hierarchy"];
  if (!keys(hierarchy, {"level", "pathLabel", "pathLoading", "canCreateChild", "canMove",
                        "canUpdateMetadata"})) {
    return false;
  }
  const auto in = [&](std::string_view key) { return member(hierarchy, key); };
  if (!oneOf(in("level"), {"ROOT", "CHILD"})) return false;
  if (!in("pathLabel")->is_null() && !pathLabel(in("pathLabel"))) return false;
  for (std::string_view key : {"pathLoading", "canCreateChild", "canMove", "canUpdateMetadata"}) {
    if (!flag(in(key))) return false;
  }
  // A CHILD row may not offer to create a folder below it; a ROOT row may or may not.
  return hierarchy["level"] == "ROOT" || hierarchy["canCreateChild"] == false;
}

bool FolderHierarchyWire::state(const json& slot) {
  // A. Shape.
  const json* h = member(slot, "hierarchy");
  // The const operator[] of nlohmann::json does not check that a key exists, so this test must
  // stay ahead of direct lookups such as (*h)["breadcrumbs"].
  if (h == nullptr ||
      !keys(*h, {"version", "current", "breadcrumbs", "catalogPartial", "move", "settings"})) {
    return false;
  }
  // The range runs from 1 to 1, so 1 is the one version that passes.
  if (integer(member(*h, "version"), 1, 1) != 1 || !flag(member(*h, "catalogPartial"))) {
    return false;
  }
  const json* items = member(slot, "items");
  if (items == nullptr || !items->is_array() || items->size() > 100) return false;
  for (const json& row : *items) {
    if (!row.is_object() || !item(row)) return false;
  }
  const json& breadcrumbs = (*h)["breadcrumbs"];
  if (!breadcrumbs.is_array() || breadcrumbs.size() > 3) return false;
  const json& current = (*h)["current"];
  const json* currentID = member(slot, "currentID");
  if (current.is_object()) {
    // currentID and the open folder must name the same id.
    if (!item(current) || currentID == nullptr || *currentID != current["id"]) return false;
    // The open folder need not be in the list, for instance when it is on another page. If it is
    // there, both copies must have the same content, or the pane would show two versions of one
    // folder.
    const auto listed = std::find_if(items->begin(), items->end(),
                                     [&](const json& row) { return row["id"] == current["id"]; });
    if (listed != items->end() && canonicalJSONData(*listed) != canonicalJSONData(current)) {
      return false;
    }
  } else if (current.is_null()) {
    // With no folder open, currentID must be present and null; leaving the key out is refused.
    if (currentID == nullptr || !currentID->is_null()) return false;
  } else {
    return false;
  }
  std::set<std::string> tokens;
  std::size_t currentCount = 0;
  for (const json& crumb : breadcrumbs) {
    if (!keys(crumb, {"pathToken", "label", "isCurrent"}) ||
        !BridgeValues::uuid(member(crumb, "pathToken")) ||
        !tokens.insert(crumb["pathToken"].get<std::string>()).second ||
        !pathLabel(member(crumb, "label")) || !flag(member(crumb, "isCurrent"))) {
      return false;
    }
    if (crumb["isCurrent"] == true) ++currentCount;
  }
  // No open folder means no breadcrumbs, and an open one may lack them just while its path is
  // loading. Otherwise exactly one crumb is current and it is the last: root, child with child
  // current passes, but with root current it fails although the count is 1.
  if (current.is_null()) {
    if (!breadcrumbs.empty()) return false;
  } else if (breadcrumbs.empty()) {
    if (current["hierarchy"]["pathLoading"] != true) return false;
  } else if (currentCount != 1 || breadcrumbs.back()["isCurrent"] != true) {
    return false;
  }
  const json* move = member(*h, "move");
  const json* settings = member(*h, "settings");
  if (!moveObject(move) || !settingsObject(settings)) return false;

  // B. Consistency with the folder slot.
  const json* pending = member(slot, "pending");
  const json* draft = member(slot, "draft");
  if (pending == nullptr || !pending->is_object() || draft == nullptr || !draft->is_object()) {
    return false;
  }
  const json* modalValue = member(slot, "modal");
  // A modal that is missing or not a string counts as no dialog.
  const std::string modal =
      modalValue != nullptr && modalValue->is_string() ? modalValue->get<std::string>() : "";
  const bool idle = word(member(*pending, "phase"), "IDLE");
  // Both dialogs work on the open folder, so they need an active slot and a folder.
  if ((modal == "SETTINGS" || modal == "MOVE") &&
      (!isTrue(member(slot, "active")) || current.is_null())) {
    return false;
  }
  const json* currentHierarchy = current.is_object() ? member(current, "hierarchy") : nullptr;
  // The conditions for offering a preview, matching FolderMove::canPreview. The test runs one way:
  // a button that is off is accepted even when all of them hold.
  const bool movable = modal == "MOVE" && idle && isFalse(member(slot, "loading")) &&
                       isFalse(member(*move, "loading")) && isFalse(member(*move, "composing")) &&
                       !(*move)["selectedToken"].is_null() && currentHierarchy != nullptr &&
                       isTrue(member(*currentHierarchy, "canMove"));
  const json& phase = (*move)["previewPhase"];
  const bool noticeShown = (*move)["warning"] == std::string(FolderHTTP::retainedLinksNotice);
  if ((*move)["canPreview"] == true && !movable) return false;
  if ((*move)["canConfirm"] == true && (!movable || phase != "READY" || !noticeShown)) {
    return false;
  }
  // READY must carry the notice, and NONE and LOADING must not. The remaining phases may come with
  // or without it.
  if (phase == "READY" && !noticeShown) return false;
  if ((phase == "NONE" || phase == "LOADING") && (*move)["warning"] != "") return false;
  const json* pendingPhase = member(*pending, "phase");
  const json* pendingKind = member(*pending, "kind");
  // A loading preview must be the change under way. As its pending phase is then SAVING and not
  // IDLE, canPreview and canConfirm cannot be true at the same time.
  if (phase == "LOADING" && !(word(pendingPhase, "SAVING") && word(pendingKind, "MOVE_PREVIEW"))) {
    return false;
  }
  if (phase == "UNKNOWN" && !(word(pendingPhase, "UNKNOWN") && word(pendingKind, "MOVE_PREVIEW"))) {
    return false;
  }
  if (word(pendingPhase, "ACK_REFRESH") &&
      (word(pendingKind, "NONE") || word(pendingKind, "MOVE_PREVIEW"))) {
    return false;
  }
  // Saving needs an idle settings dialog and a draft that saveDraft accepts. The is_string tests
  // come before get_ref, which throws on other types.
  if ((*settings)["canSave"] == true) {
    const json* name = member(*draft, "name");
    const json* icon = member(*draft, "icon");
    const json* description = member(*draft, "description");
    if (modal != "SETTINGS" || !idle || !isFalse(member(slot, "loading")) ||
        !isFalse(member(*draft, "composing")) || name == nullptr || !name->is_string() ||
        icon == nullptr || !icon->is_string() || description == nullptr ||
        !description->is_string() ||
        !FolderHTTP::saveDraft(name->get_ref<const std::string&>(),
                               icon->get_ref<const std::string&>(),
                               description->get_ref<const std::string&>())) {
      return false;
    }
    const json& results = (*settings)["fieldResults"];
    // Each right covers its own fields. With canRename false an UNSAVED name refuses the state,
    // while an UNSAVED icon depends on canUpdateMetadata instead.
    if (unsavedOrFailed(results["name"]) && !isTrue(member(current, "canRename"))) return false;
    if ((unsavedOrFailed(results["icon"]) || unsavedOrFailed(results["description"])) &&
        !(currentHierarchy != nullptr && isTrue(member(*currentHierarchy, "canUpdateMetadata")))) {
      return false;
    }
  }

  // C. Activity.
  if (isTrue(member(slot, "active"))) return true;
  const json& results = (*settings)["fieldResults"];
  // An inactive slot must show nothing of the dialogs, and its catalog must be marked partial. The
  // two revisions are not compared, since FolderMove::snapshot keeps sending them while the dialog
  // is off.
  return current.is_null() && breadcrumbs.empty() && (*h)["catalogPartial"] == true &&
         (*move)["query"] == "" && (*move)["items"].empty() && (*move)["selectedToken"].is_null() &&
         (*move)["composing"] == false && (*move)["loading"] == false &&
         (*move)["hasNext"] == false && (*move)["hasPrevious"] == false &&
         (*move)["canPreview"] == false && (*move)["canConfirm"] == false &&
         (*move)["message"] == "" && phase == "NONE" && (*move)["warning"] == "" &&
         (*settings)["closeRequested"] == false && (*settings)["canSave"] == false &&
         results["name"] == "UNCHANGED" && results["icon"] == "UNCHANGED" &&
         results["description"] == "UNCHANGED";
}

}  // namespace norvale
