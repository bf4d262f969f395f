/*
 * Checks the folder deletion messages that cross between the page and the native side. command()
 * judges an incoming step, and state() judges the deletion part of an outgoing state against the
 * folder state published with it. state() works from the shape of single values to their agreement
 * with the visible rows, then with the dialog and the pending change. The order matters, because
 * later steps read keys and types that earlier ones have established.
 */
#include "features/folders/rules/FolderDeletionWire.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderCommands.h"
#include "features/folders/rules/FolderDeletionHTTP.h"

namespace norvale {

const std::set<std::string, std::less<>>& FolderDeletionWire::actions() {
  // The transparent comparator lets contains() take a string_view without building a string for
  // each lookup.
  static const std::set<std::string, std::less<>> set = {
      "OPEN_FOLDER_DELETE", "FOLDER_DELETE_PREVIEW", "FOLDER_DELETE_CONFIRM",
      "FOLDER_DELETE_CANCEL"};
  return set;
}

std::optional<bool> FolderDeletionWire::command(std::string_view action,
                                                const nlohmann::json& payload) {
  // Three answers: no value for an action that is not a deletion step, false for one whose payload
  // cannot be read, and true otherwise.
  if (!actions().contains(action)) return std::nullopt;
  return readFolderCommand(action, payload).has_value();
}

bool FolderDeletionWire::state(const nlohmann::json& deletion, const nlohmann::json& folder) {
  using nlohmann::json;
  const auto at = [&](std::string_view key) { return member(deletion, key); };
  // A missing key arrives as a null pointer and fails like a value of the wrong type.
  const auto flag = [](const json* value) { return value != nullptr && value->is_boolean(); };
  // 1-3: shape.
  if (!keys(deletion, {"version", "capabilities", "targetToken", "targetLabel", "targetVersion",
                       "previewRevision", "previewPhase", "warning", "message", "canPreview",
                       "canConfirm"}) ||
      integer(at("version"), 1, 1) != 1 || !BridgeValues::number(at("previewRevision"), 1)) {
    return false;
  }
  // Indexing a const json with an absent key is undefined, so the key check above must stay ahead
  // of this and later direct reads.
  const json& capabilities = deletion["capabilities"];
  if (!capabilities.is_array() || capabilities.size() > 1001) return false;
  std::set<std::string> ids;
  for (const json& entry : capabilities) {
    const std::string* id = entry.is_object() ? stringAt(entry, "id") : nullptr;
    // A failed insert means that the same id came twice, which would leave two answers for one
    // row.
    if (id == nullptr || !ids.insert(*id).second) return false;
  }
  if (!oneOf(at("previewPhase"),
             {"NONE", "LOADING", "READY", "UNKNOWN", "EXPIRED", "STALE", "FAILED"}) ||
      !BridgeValues::text(at("message"), 2000, true) || !flag(at("canPreview")) ||
      !flag(at("canConfirm"))) {
    return false;
  }
  const json& warning = deletion["warning"];
  const std::string fullWarning(FolderDeletionHTTP::warning);
  // Either no warning or the exact full text: a shortened or reworded one is rejected.
  if (!warning.is_string() || (warning != "" && warning != fullWarning)) return false;

  // 4-5: every capability names a visible row at its version. The visible
  // rows are indexed once: the slot is checked at every publication.
  std::map<std::string, std::optional<std::int64_t>, std::less<>> visible;
  const json* hierarchy = member(folder, "hierarchy");
  const json* current = hierarchy != nullptr ? member(*hierarchy, "current") : nullptr;
  const bool hasCurrent = current != nullptr && current->is_object();
  const std::string* currentID = hasCurrent ? stringAt(*current, "id") : nullptr;
  if (const json* items = member(folder, "items"); items != nullptr && items->is_array()) {
    for (const json& row : *items) {
      const std::string* id = row.is_object() ? stringAt(row, "id") : nullptr;
      // Rows without a usable id are passed over, not rejected. A capability that needs such a row
      // fails later because it finds none.
      if (id == nullptr) continue;
      if (hasCurrent && currentID != nullptr && *id == *currentID) continue;
      visible.emplace(*id, integer(member(row, "version"), 1, kMaxSafeInteger));
    }
  }
  if (hasCurrent && currentID != nullptr) {
    // The open folder's own record decides over its row in the list. If the row says version 3 and
    // the record 4, a capability must say 4.
    visible.insert_or_assign(*currentID, integer(member(*current, "version"), 1, kMaxSafeInteger));
  }
  for (const json& entry : capabilities) {
    if (!keys(entry, {"id", "version", "canDelete"}) || !BridgeValues::uuid(member(entry, "id")) ||
        !BridgeValues::number(member(entry, "version"), 1) || !flag(member(entry, "canDelete"))) {
      return false;
    }
    const auto row = visible.find(entry["id"].get_ref<const std::string&>());
    // An empty version marks a row whose version was missing or out of range. Such a row is
    // visible but can match no capability.
    if (row == visible.end() || !row->second ||
        *row->second != integer(entry["version"], 1, kMaxSafeInteger)) {
      return false;
    }
  }

  // 6: the target is all null or all set.
  const json& token = deletion["targetToken"];
  const json& label = deletion["targetLabel"];
  const json& version = deletion["targetVersion"];
  const bool noTarget = token.is_null() && label.is_null() && version.is_null();
  // A half-set target ends up here: a valid token with a null label is not `noTarget`, and then
  // fails the text check.
  if (!noTarget && (!BridgeValues::uuid(&token) || !BridgeValues::text(&label, 100, true) ||
                    label == "" || !BridgeValues::number(&version, 1))) {
    return false;
  }

  // 7-10: consistency with the pane.
  const json* activeValue = member(folder, "active");
  // A missing or non-boolean `active` counts as inactive, which then demands an entirely empty
  // deletion state.
  const bool active = activeValue != nullptr && activeValue->is_boolean() && *activeValue == true;
  const json* modal = member(folder, "modal");
  const json* pendingValue = member(folder, "pending");
  // json::value() throws on anything but an object, so other values are replaced by an empty one.
  // `kind` and `phase` are then null and equal none of the names below, which also makes `idle`
  // false.
  const json pending =
      pendingValue != nullptr && pendingValue->is_object() ? *pendingValue : json::object();
  const json kind = pending.value("kind", json());
  const json phase = pending.value("phase", json());
  const bool idle = phase == "IDLE";
  const json* draft = member(folder, "draft");
  const json* composingValue = draft != nullptr ? member(*draft, "composing") : nullptr;
  const bool composing = flag(composingValue) && *composingValue == true;
  const json& previewPhase = deletion["previewPhase"];
  const bool canPreview = deletion["canPreview"] == true;
  const bool canConfirm = deletion["canConfirm"] == true;

  if (!active) {
    return capabilities.empty() && noTarget && previewPhase == "NONE" && warning == "" &&
           deletion["message"] == "" && !canPreview && !canConfirm;
  }
  const bool open = modal != nullptr && *modal == "DELETE";
  // The message is left unchecked here, so it may outlast the dialog.
  if (!open) {
    if (!noTarget || previewPhase != "NONE" || warning != "" || canPreview || canConfirm) {
      return false;
    }
    if (kind == "DELETE" || kind == "DELETE_PREVIEW") {
      // With the dialog closed, a deletion may be pending only once it is accepted and being read
      // back. A pending preview is invalid in every phase.
      return kind == "DELETE" && phase == "ACK_REFRESH";
    }
    return true;
  }
  if (noTarget) return false;
  if (previewPhase == "LOADING" && !(kind == "DELETE_PREVIEW" && phase == "SAVING")) return false;
  // Either change can have an unknown outcome, whereas the loading phase above belongs to the
  // preview alone.
  if (previewPhase == "UNKNOWN" &&
      !((kind == "DELETE" || kind == "DELETE_PREVIEW") && phase == "UNKNOWN")) {
    return false;
  }
  if (canPreview || canConfirm) {
    const json* loading = member(folder, "loading");
    // `loading` must be present and false; a missing one does not pass as idle.
    if (!idle || loading == nullptr || *loading != false || composing) return false;
    const bool deletable =
        std::any_of(capabilities.begin(), capabilities.end(), [&](const json& entry) {
          return entry["canDelete"] == true && entry["version"] == version;
        });
    if (!deletable) return false;
  }
  // Confirming asks for more than previewing: a ready preview and the full warning on show, so the
  // user cannot confirm without having been given it.
  if (canConfirm && (previewPhase != "READY" || warning != fullWarning)) return false;
  return true;
}

}  // namespace norvale
