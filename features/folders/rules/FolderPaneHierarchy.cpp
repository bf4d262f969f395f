// The hierarchy commands: child folders, settings, breadcrumbs, and the
// move's dialog, which FolderMove serves.

#include "base/async/CancellationError.h"
#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderHierarchyWire.h"
#include "features/folders/rules/FolderMove.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::isTrueAt;
using folderpane::text;

namespace {

std::optional<std::int64_t> hierarchyInteger(const nlohmann::json& payload, std::string_view key) {
  return integer(member(payload, key), 0, kMaxSafeInteger);
}

}  // namespace

bool FolderPaneCoordinator::handleHierarchy(std::string_view action, const json& payload) {
  if (!FolderHierarchyWire::actions().contains(action)) return false;
  if (hierarchyInteger(payload, "projectionRevision") != pane_.revision) return true;
  if (payload.contains("modalRevision") &&
      hierarchyInteger(payload, "modalRevision") != editor_.modalRevision) {
    return true;
  }
  const bool idle = change_.phase == ChangePhase::idle;
  if (action == "FOLDER_KEEP_EDITING") {
    if (idle && !pane_.loading && !editor_.composing &&
        (editor_.modal == "RENAME" || editor_.modal == "SETTINGS") && editor_.closeRequested) {
      editor_.closeRequested = false;
      publish();
    }
    return true;
  }
  if (action == "FOLDER_SETTINGS_SAVE") {
    if (editor_.modal != "SETTINGS" || !idle || pane_.loading || !settingsCanSave()) return true;
    const std::optional<std::int64_t> revision = hierarchyInteger(payload, "draftRevision");
    if (!revision || *revision < editor_.draftRevision) return true;
    const std::string name = payload["name"].get<std::string>();
    const std::string icon = payload["icon"].get<std::string>();
    const std::string description = payload["description"].get<std::string>();
    const bool composing = payload["composing"].get<bool>();
    if (*revision == editor_.draftRevision &&
        (name != editor_.name || icon != editor_.icon || description != editor_.description ||
         composing != editor_.composing)) {
      return true;
    }
    editor_.name = name;
    editor_.icon = icon;
    editor_.description = description;
    editor_.composing = composing;
    editor_.draftRevision = *revision;
    if (composing) {
      publish();
    } else {
      saveSettings();
    }
    return true;
  }
  if (!idle) return true;
  if (action == "OPEN_FOLDER_SETTINGS" || action == "OPEN_FOLDER_MOVE" ||
      action == "NEW_CHILD_FOLDER") {
    const std::optional<std::string> id = text(payload, "id");
    if (editor_.modal != "NONE" || pane_.loading || !id) return true;
    const json* row = knownRow(*id);
    const json* hierarchy = row ? member(*row, "hierarchy") : nullptr;
    if (hierarchy == nullptr || !hierarchy->is_object()) return true;
    std::string opening;
    bool allowed = false;
    if (action == "NEW_CHILD_FOLDER") {
      opening = "CREATE_CHILD";
      allowed = text(*hierarchy, "level") == "ROOT" && isTrueAt(*hierarchy, "canCreateChild");
    } else if (action == "OPEN_FOLDER_SETTINGS") {
      opening = "SETTINGS";
      allowed = isTrueAt(*row, "canRename") || isTrueAt(*hierarchy, "canUpdateMetadata");
    } else {
      opening = "MOVE";
      allowed = isTrueAt(*hierarchy, "canMove");
    }
    if (allowed) loadExact(*id, opening, false);
    return true;
  }
  if (action == "FOLDER_BREADCRUMB") {
    if (editor_.modal != "NONE" || pane_.loading) return true;
    const auto target = open_.pathTargets.find(text(payload, "pathToken").value_or(""));
    if (target == open_.pathTargets.end() || target->second.id == open_.id) return true;
    loadExact(target->second.id, std::nullopt, false);
    return true;
  }
  if (editor_.modal == "MOVE") move_->handle(action, payload);
  return true;
}

}  // namespace norvale
