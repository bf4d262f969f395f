// The admission of the folders pane's commands and the folder actions they
// carry out, with the modal steps the commands share.

#include <algorithm>

#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderDeletion.h"
#include "features/folders/rules/FolderMove.h"
#include "features/folders/rules/FolderNoteCandidates.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"
#include "features/folders/rules/FolderWire.h"

namespace norvale {

using folderpane::isTrueAt;
using folderpane::text;

namespace {

// A payload integer read as 0 ... 2^53 - 1; none when refused or absent.
std::optional<std::int64_t> payloadInteger(const nlohmann::json& payload, std::string_view key) {
  return integer(member(payload, key), 0, kMaxSafeInteger);
}

}  // namespace

void FolderPaneCoordinator::handle(std::string_view action, const json& payload) {
  if (!active() || !FolderWire::command(action, payload)) return;
  if (const std::optional<std::int64_t> epoch = payloadInteger(payload, "folderEpoch");
      payload.contains("folderEpoch") && epoch != pane_.epoch) {
    return;
  }
  const bool navigation = FolderWire::navigationActions().contains(action);
  const std::optional<std::string> token = text(payload, "navigationToken");
  if (token && (!navigation || *token != binding_.token)) return;
  if (payload.contains("projectionRevision")) {
    const std::optional<std::int64_t> revision = payloadInteger(payload, "projectionRevision");
    if (revision != pane_.revision) {
      if (!revision || *revision > pane_.revision) return;
      if (!navigation || token != binding_.token) return;
    }
  }
  if (setup_.projection == ContainerProjection::managementV3 &&
      deletion_->handle(action, payload)) {
    return;
  }
  if (supportsHierarchy(setup_.projection) && handleHierarchy(action, payload)) return;
  handleFolderAction(action, payload);
}

const nlohmann::json* FolderPaneCoordinator::knownRow(const std::string& id) const {
  if (id == open_.id) {
    if (const json* row = currentItem()) return row;
  }
  return folderpane::rowWithID(list_.items, id);
}

void FolderPaneCoordinator::handleFolderAction(std::string_view action, const json& payload) {
  if (action == "FOLDER_DRAFT" || action == "FOLDER_COMMIT" || action == "FOLDER_CLOSE") {
    handleDraft(action, payload);
    return;
  }
  const bool idle = change_.phase == ChangePhase::idle;
  const std::optional<std::string> id = text(payload, "id");
  if (action == "FOLDER_RECONCILE") {
    if (!change_.intent) return;
    if ((change_.phase == ChangePhase::ackRefresh && !pane_.loading) ||
        change_.phase == ChangePhase::unknown)
      change_.reconciledKey = change_.intent->key;
    if (change_.phase == ChangePhase::ackRefresh && !pane_.loading) {
      if (change_.intent->kind == FolderPaneChangeKind::deletion) {
        deletion_->refresh();
      } else {
        refreshAcknowledged();
      }
    } else if (change_.phase == ChangePhase::unknown) {
      submit();
    }
    return;
  }
  if (action == "FOLDER_REFRESH") {
    if (editor_.modal == "DELETE") {
      if (change_.phase != ChangePhase::conflict || change_.intent || pane_.loading ||
          !deletion_->target()) {
        return;
      }
      const std::optional<std::string> target = text(*deletion_->target(), "id");
      if (!target) return;
      change_.phase = ChangePhase::idle;
      change_.operation = "NONE";
      deletion_->reset();
      editor_.modal = "NONE";
      ++editor_.modalRevision;
      deletion_->open(*target);
      return;
    }
    if (change_.phase != ChangePhase::idle && change_.phase != ChangePhase::conflict) return;
    change_.phase = ChangePhase::idle;
    change_.operation = "NONE";
    change_.pendingMessage.clear();
    if (editor_.modalID) {
      refreshExact(*editor_.modalID);
    } else {
      loadList(std::nullopt, std::nullopt);
    }
    return;
  }
  if (!idle) return;
  if (action == "FOLDER_ABANDON") {
    if ((editor_.modal != "RENAME" && editor_.modal != "SETTINGS") || pane_.loading ||
        editor_.composing || change_.intent ||
        payloadInteger(payload, "modalRevision") != editor_.modalRevision) {
      return;
    }
    closeModal();
    publish();
    return;
  }
  if (action == "FOLDER_CANCEL") {
    if (payloadInteger(payload, "modalRevision") != editor_.modalRevision ||
        (editor_.modal != "CREATE" && editor_.modal != "ADD" && editor_.modal != "MOVE") ||
        pane_.loading) {
      return;
    }
    const bool creating = editor_.modal == "CREATE";
    const std::optional<std::string> parent = text(editor_.createParent, "id");
    closeModal();
    if (creating && !parent) {
      showList();
    } else {
      publish();
    }
    return;
  }
  if (action == "OPEN_FOLDERS") {
    showList();
    return;
  }
  if (action == "NEW_FOLDER") {
    if (editor_.modal != "NONE" || pane_.loading) return;
    if (supportsHierarchy(setup_.projection)) {
      clearOpenFolder();
      notes_->reset();
    }
    editor_.createParent.reset();
    openModal("CREATE", std::nullopt);
    return;
  }
  if (action == "OPEN_FOLDER") {
    if (editor_.modal != "NONE" || pane_.loading || !id || knownRow(*id) == nullptr) return;
    if (onNavigationGlobalEntry) onNavigationGlobalEntry();
    if (supportsHierarchy(setup_.projection)) {
      loadExact(*id, std::nullopt, false);
      return;
    }
    open_.id = id;
    notes_->clearPage();
    publish();
    notes_->load(false, std::nullopt, std::nullopt);
    return;
  }
  if (action == "RENAME_FOLDER" || action == "ADD_FOLDER_NOTES") {
    if (editor_.modal != "NONE" || pane_.loading || !id) return;
    const json* row = knownRow(*id);
    const bool rename = action == "RENAME_FOLDER";
    if (row == nullptr || !isTrueAt(*row, rename ? "canRename" : "canAdd")) return;
    const std::string dialog = rename ? "RENAME" : "ADD";
    if (supportsHierarchy(setup_.projection)) {
      loadExact(*id, dialog, false);
    } else {
      openModal(dialog, id);
    }
    return;
  }
  if (action == "OPEN_FOLDER_NOTE") {
    if (editor_.modal != "NONE" || notes_->loading() || !id || notes_->row(id) == nullptr) {
      return;
    }
    if (onOpenNote) onOpenNote(*id);
    return;
  }
  if (action == "REMOVE_FOLDER_NOTE") {
    if (editor_.modal != "NONE" || !id) return;
    const json* note = notes_->row(id);
    const json* folder = currentItem();
    if (note == nullptr || !isTrueAt(*note, "canRemove") || folder == nullptr) return;
    const json folderCopy = *folder;
    beginChange(FolderPaneChangeKind::remove, "REMOVE_MEETING", folderCopy, id, false);
    return;
  }
  if (action == "FOLDER_MORE_NOTES") {
    if (editor_.modal != "NONE" || !notes_->hasNext() || notes_->loading()) return;
    if (setup_.membershipMode == FolderMembershipMode::descendants) {
      notes_->page("NEXT");
    } else {
      notes_->load(true, std::nullopt, std::nullopt);
    }
    return;
  }
  if (action == "FOLDER_QUERY") {
    if (editor_.modal != "ADD") return;
    candidates_->search(payload["query"].get<std::string>());
    return;
  }
  if (action == "FOLDER_SELECT") {
    if (editor_.modal != "ADD" || !id) return;
    candidates_->tick(*id, isTrueAt(payload, "selected"));
    return;
  }
  if (action == "FOLDER_SELECT_PAGE") {
    if (editor_.modal != "ADD") return;
    candidates_->tickPage(isTrueAt(payload, "selected"));
    return;
  }
  if (action == "FOLDER_ADD_SELECTED") {
    const json* folder = modalItem();
    if (editor_.modal != "ADD" || candidates_->loading() || candidates_->ticked().empty() ||
        folder == nullptr || !isTrueAt(*folder, "canAdd")) {
      return;
    }
    change_.batch = candidates_->ticked();
    change_.batchFolder = text(*folder, "id");
    change_.completed = 0;
    change_.total = static_cast<std::int64_t>(change_.batch.size());
    const json folderCopy = *folder;
    beginChange(FolderPaneChangeKind::add, "ADD_MEETING", folderCopy, change_.batch.front(), false);
    return;
  }
  if (action == "FOLDER_PAGE") {
    const std::string target = payload["target"].get<std::string>();
    const std::string direction = payload["direction"].get<std::string>();
    if (target == "NOTES") {
      if (setup_.membershipMode != FolderMembershipMode::descendants || editor_.modal != "NONE" ||
          notes_->loading()) {
        return;
      }
      notes_->page(direction);
    } else if (target == "CANDIDATES") {
      if (editor_.modal != "ADD") return;
      candidates_->page(direction);
    } else if (target == "FOLDERS") {
      if (editor_.modal != "NONE" || pane_.loading) return;
      if (direction == "NEXT") {
        if (list_.next) loadList(list_.next, "NEXT");
      } else if (!list_.history.empty()) {
        loadList(list_.history.back(), "PREVIOUS");
      }
    }
  }
}

void FolderPaneCoordinator::handleDraft(std::string_view action, const json& payload) {
  const std::string& modal = editor_.modal;
  if (modal != "CREATE" && modal != "RENAME" && modal != "SETTINGS") return;
  if (payloadInteger(payload, "modalRevision") != editor_.modalRevision) return;
  const std::optional<std::int64_t> revision = payloadInteger(payload, "draftRevision");
  if (!revision || *revision < editor_.draftRevision) return;
  if (change_.phase != ChangePhase::idle &&
      !(action == "FOLDER_DRAFT" && change_.phase == ChangePhase::saving &&
        (modal == "RENAME" || modal == "SETTINGS"))) {
    return;
  }
  const std::string name = payload["name"].get<std::string>();
  const std::string icon = payload["icon"].get<std::string>();
  const std::string description = payload["description"].get<std::string>();
  const bool composing = payload["composing"].get<bool>();
  if (*revision == editor_.draftRevision &&
      (name != editor_.name || icon != editor_.icon || description != editor_.description ||
       composing != editor_.composing)) {
    return;
  }
  if (modal == "RENAME" && (icon != editor_.icon || description != editor_.description)) return;
  if (*revision > editor_.draftRevision) editor_.closeRequested = false;
  editor_.name = name;
  editor_.icon = icon;
  editor_.description = description;
  editor_.composing = composing;
  editor_.draftRevision = *revision;
  if (action == "FOLDER_DRAFT") {
    publish();
    return;
  }
  if (composing || change_.phase != ChangePhase::idle || pane_.loading) return;
  if (action == "FOLDER_CLOSE") {
    if (modal != "RENAME" && modal != "SETTINGS") return;
    if (draftDirty()) {
      editor_.closeRequested = true;
    } else {
      closeModal();
    }
    publish();
    return;
  }
  if (modal == "SETTINGS") return;
  saveDraft();
}

std::optional<std::string> FolderPaneCoordinator::openingTarget(const json& command) const {
  const std::optional<std::string> action = text(command, "action");
  const json* payload = member(command, "payload");
  if (!action || payload == nullptr || !active() || !canLeave() || pane_.loading ||
      !FolderWire::command(*action, *payload)) {
    return std::nullopt;
  }
  if (payloadInteger(*payload, "folderEpoch") != pane_.epoch ||
      payloadInteger(*payload, "projectionRevision") != pane_.revision) {
    return std::nullopt;
  }
  if (*action == "OPEN_FOLDER") {
    const std::optional<std::string> id = text(*payload, "id");
    if (!id || knownRow(*id) == nullptr) return std::nullopt;
    if (payload->contains("navigationToken") &&
        text(*payload, "navigationToken") != binding_.token) {
      return std::nullopt;
    }
    return id;
  }
  if (*action == "FOLDER_BREADCRUMB") {
    const std::optional<std::string> token = text(*payload, "pathToken");
    if (!token) return std::nullopt;
    const auto target = open_.pathTargets.find(*token);
    if (target == open_.pathTargets.end() || target->second.kind != "FOLDER" ||
        target->second.id == open_.id) {
      return std::nullopt;
    }
    return target->second.id;
  }
  return std::nullopt;
}

void FolderPaneCoordinator::openModal(const std::string& modal, std::optional<std::string> id) {
  bool readNotes = false;
  if (id && id != open_.id) {
    open_.id = id;
    notes_->reset();
    readNotes = true;
  }
  editor_.acknowledgedFields.clear();
  editor_.failedFields.clear();
  editor_.fieldResults = {
      {"name", "UNCHANGED"}, {"icon", "UNCHANGED"}, {"description", "UNCHANGED"}};
  editor_.closeRequested = false;
  editor_.modal = modal;
  editor_.modalID = id;
  ++editor_.modalRevision;
  ++editor_.draftRevision;
  editor_.composing = false;
  change_.pendingMessage.clear();
  pane_.message.clear();
  const json* row = modalItem();
  if ((modal == "RENAME" || modal == "SETTINGS") && row != nullptr) {
    editor_.name = text(*row, "name").value_or("");
    editor_.icon = text(*row, "icon").value_or("");
    editor_.description = text(*row, "description").value_or("");
  } else {
    editor_.name.clear();
    editor_.icon.clear();
    editor_.description.clear();
  }
  candidates_->clear();
  publish();
  if (modal == "ADD") candidates_->start();
  if (readNotes) notes_->load(false, std::nullopt, std::nullopt);
}

void FolderPaneCoordinator::closeModal() {
  deletion_->reset();
  editor_.acknowledgedFields.clear();
  editor_.failedFields.clear();
  move_->reset();
  editor_.createParent.reset();
  editor_.savePlan.reset();
  editor_.closeRequested = false;
  editor_.fieldResults = {
      {"name", "UNCHANGED"}, {"icon", "UNCHANGED"}, {"description", "UNCHANGED"}};
  editor_.modal = "NONE";
  editor_.modalID.reset();
  ++editor_.modalRevision;
  editor_.name.clear();
  editor_.icon.clear();
  editor_.description.clear();
  ++editor_.draftRevision;
  editor_.composing = false;
  candidates_->close();
  change_.batch.clear();
  change_.batchFolder.reset();
}

void FolderPaneCoordinator::beginChange(FolderPaneChangeKind kind, const std::string& action,
                                        const json& folder, std::optional<std::string> meeting,
                                        bool close) {
  if (change_.intent || pane_.loading) return;
  change_.operation = folderPaneChangeKindText(kind);
  if (kind != FolderPaneChangeKind::add) {
    change_.completed = 0;
    change_.total = 1;
  }
  change_.intent = Intent{folderpane::upperUUID(),
                          "/v1/containers/changes",
                          changeBody(action, &folder, meeting, std::nullopt),
                          kind,
                          editor_.draftRevision,
                          close};
  submit();
}

bool FolderPaneCoordinator::draftDirty() const {
  if (FolderHTTP::trim(editor_.name) != confirmed("name")) return true;
  if (editor_.modal != "SETTINGS") return false;
  return editor_.icon != confirmed("icon") || editor_.description != confirmed("description");
}

}  // namespace norvale
