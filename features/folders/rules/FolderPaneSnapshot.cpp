// The folder slot FolderPaneCoordinator publishes, and the values derived
// at every publish: the field results and the navigation binding.

#include <algorithm>

#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/folders/rules/FolderDeletion.h"
#include "features/folders/rules/FolderDraftSaves.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderMove.h"
#include "features/folders/rules/FolderNoteCandidates.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::optionalText;
using folderpane::text;

namespace {

// The field results reported while the pane is inactive, whatever the editor still holds.
nlohmann::json restingFieldResults() {
  return {{"name", "UNCHANGED"}, {"icon", "UNCHANGED"}, {"description", "UNCHANGED"}};
}

}  // namespace

// With the hierarchy the open folder has a row of its own, since it may lie outside the list page;
// otherwise it is looked up in the list. The pointer refers to coordinator state and must not be
// kept across a change to it.
const nlohmann::json* FolderPaneCoordinator::currentItem() const {
  if (supportsHierarchy(setup_.projection)) return open_.row ? &*open_.row : nullptr;
  if (!open_.id) return nullptr;
  return folderpane::rowWithID(list_.items, open_.id);
}

const nlohmann::json* FolderPaneCoordinator::modalItem() const {
  // Under the hierarchy a dialog about the open folder uses that folder's own row, so it works
  // even when the folder is not listed. Any other folder has to be on the current list page.
  if (supportsHierarchy(setup_.projection) && editor_.modalID == open_.id) {
    return open_.row ? &*open_.row : nullptr;
  }
  if (!editor_.modalID) return nullptr;
  return folderpane::rowWithID(list_.items, editor_.modalID);
}

const char* FolderPaneCoordinator::changePhaseText(ChangePhase phase) {
  switch (phase) {
    case ChangePhase::idle:
      return "IDLE";
    case ChangePhase::saving:
      return "SAVING";
    case ChangePhase::unknown:
      return "UNKNOWN";
    case ChangePhase::conflict:
      return "CONFLICT";
    case ChangePhase::ackRefresh:
      return "ACK_REFRESH";
  }
  return "UNKNOWN";
}

// Collects revisions and phases without building the JSON slot. While the pane is inactive, the
// preview phases and the confirmable flags keep their defaults, but the revisions are still
// reported.
FolderPaneCoordinator::SnapshotStamp FolderPaneCoordinator::snapshotStamp() const {
  const bool on = active();
  SnapshotStamp stamp;
  stamp.epoch = pane_.epoch;
  stamp.revision = pane_.revision;
  stamp.active = on;
  stamp.modalRevision = editor_.modalRevision;
  stamp.draftRevision = editor_.draftRevision;
  stamp.moveQueryRevision = move_->queryRevision();
  stamp.movePreviewRevision = move_->previewRevision();
  stamp.deletionPreviewRevision = deletion_->previewRevision();
  if (on) {
    stamp.movePreviewPhase = move_->shownPhase();
    stamp.deletePreviewPhase = deletion_->shownPhase();
    stamp.moveConfirmable = move_->canConfirm();
    stamp.deleteConfirmable = deletion_->confirmable();
  }
  return stamp;
}

// Builds the slot that FolderWire::state checks. An inactive pane still reports its epoch, its
// revisions and the navigation token, while lists, draft, message and open folder are blanked; the
// last check of FolderWire::state requires most of that blanking.
nlohmann::json FolderPaneCoordinator::snapshot() const {
  const bool on = active();
  const auto rows = [&](const std::vector<json>& values) {
    return on ? json(values) : json::array();
  };
  json slot = {
      {"epoch", pane_.epoch},
      {"revision", pane_.revision},
      {"navigationToken", binding_.token},
      {"active", on},
      {"loading", on && pane_.loading},
      {"message", on ? pane_.message : ""},
      {"canCreate", on && !pane_.loading && !hasPendingOperation()},
      {"items", rows(list_.items)},
      {"hasNext", on && list_.next.has_value()},
      {"hasPrevious", on && !list_.history.empty()},
      {"currentID", on ? optionalText(open_.id) : json(nullptr)},
      {"notes", rows(notes_->rows())},
      {"notesLoading", on && notes_->loading()},
      {"hasMoreNotes", on && notes_->hasNext()},
      {"modal", wireName(on ? editor_.modal : FolderPaneDialog::none)},
      {"modalRevision", editor_.modalRevision},
      {"draft",
       {{"name", on ? editor_.name : ""},
        {"icon", on ? editor_.icon : ""},
        {"description", on ? editor_.description : ""},
        {"composing", on && editor_.composing},
        {"revision", editor_.draftRevision}}},
      {"candidates", candidates_->snapshot(on)},
      {"selectedCandidateIDs", on ? json(candidates_->ticked()) : json::array()},
  };
  ChangePhase phase = on ? change_.phase : ChangePhase::idle;
  // pendingRecord accepts ACK_REFRESH only when the slot has a hierarchy, so without one the phase
  // is shown as UNKNOWN.
  if (phase == ChangePhase::ackRefresh && !supportsHierarchy(setup_.projection)) {
    phase = ChangePhase::unknown;
  }
  slot["pending"] = {
      {"phase", changePhaseText(phase)},
      {"kind", on && change_.operation ? folderPaneChangeKindText(*change_.operation) : "NONE"},
      {"completed", on ? change_.completed : 0},
      {"total", on ? change_.total : 0},
      {"message", on ? change_.pendingMessage : ""}};
  // The optional members are left out altogether when the projection or mode lacks them. Their
  // mere presence widens which dialogs and changes FolderWire::state allows.
  if (supportsHierarchy(setup_.projection)) slot["hierarchy"] = hierarchySnapshot(on);
  if (setup_.projection == ContainerProjection::managementV3) {
    slot["deletion"] = deletionSnapshot(on);
  }
  if (setup_.membershipMode == FolderMembershipMode::descendants) {
    // In this mode the key is always present; null means that no folder is open or the pane is
    // inactive.
    slot["notesPaging"] = on && open_.id ? notes_->paging() : json(nullptr);
  }
  return slot;
}

// Used for the published slot and also inside the navigation binding, so a change to any value
// here renews the navigation token as well.
nlohmann::json FolderPaneCoordinator::hierarchySnapshot(bool on) const {
  return {{"version", 1},
          {"current", on && open_.row ? *open_.row : json(nullptr)},
          {"breadcrumbs", on ? json(open_.breadcrumbs) : json::array()},
          {"catalogPartial", on ? list_.catalogPartial : true},
          {"move", move_->snapshot(on)},
          {"settings",
           {{"fieldResults", on ? json(editor_.fieldResults) : restingFieldResults()},
            {"closeRequested", on && editor_.closeRequested},
            {"canSave", on && saves_->settingsCanSave()}}}};
}

nlohmann::json FolderPaneCoordinator::deletionSnapshot(bool on) const {
  json capabilities = json::array();
  if (on) {
    // The pointers refer to list_.pageRaw and open_.raw, neither of which changes during this
    // call.
    std::vector<const json*> rows;
    for (const json& row : list_.pageRaw) {
      if (text(row, "kind") == "FOLDER") rows.push_back(&row);
    }
    if (open_.raw) {
      const std::optional<std::string> currentID = text(*open_.raw, "id");
      // The open record replaces the listed one with the same id. With A at version 3 and B on the
      // page and A open at version 4, the result is B, then A at version 4, with no id given
      // twice.
      std::erase_if(rows, [&](const json* row) { return text(*row, "id") == currentID; });
      rows.push_back(&*open_.raw);
    }
    // Only folders the page can see get an entry: those in the list rows, plus the open one.
    std::set<std::string> shown;
    for (const json& item : list_.items) {
      if (std::optional<std::string> id = text(item, "id")) shown.insert(*id);
    }
    if (open_.id) shown.insert(*open_.id);
    for (const json* row : rows) {
      if (!shown.contains(text(*row, "id").value_or(""))) continue;
      capabilities.push_back({{"id", (*row)["id"]},
                              {"version", (*row)["version"]},
                              {"canDelete", FolderFailureText::deleteCapability(row)}});
    }
  }
  return deletion_->snapshot(on, std::move(capabilities));
}

// Works out each field's result from the editor, the stored row and the planned, acknowledged and
// failed values. The order of the tests is the rule: the first that matches wins.
void FolderPaneCoordinator::updateFieldResults() {
  if (editor_.modal != FolderPaneDialog::rename && editor_.modal != FolderPaneDialog::settings)
    return;
  const std::map<std::string, std::string> planned = saves_->plannedValues();
  const json* row = modalItem();
  for (const std::string key : {"name", "icon", "description"}) {
    const std::string value = key == "name"   ? FolderHTTP::trim(editor_.name)
                              : key == "icon" ? editor_.icon
                                              : editor_.description;
    const auto previousAt = editor_.fieldResults.find(key);
    const std::string previous =
        previousAt == editor_.fieldResults.end() ? "UNCHANGED" : previousAt->second;
    std::string result;
    const auto acknowledged = editor_.acknowledgedFields.find(key);
    const auto failed = editor_.failedFields.find(key);
    const auto plannedValue = planned.find(key);
    const std::string stored = row ? text(*row, key).value_or("") : "";
    // Tested before the stored value, because the row may still be the old one. With "A" stored
    // and "B" both typed and acknowledged the result is SAVED; typing "C" afterwards gives
    // UNSAVED.
    if (acknowledged != editor_.acknowledgedFields.end() && acknowledged->second == value) {
      result = "SAVED";
    } else if (value == stored) {
      result = "UNCHANGED";
    } else if (failed != editor_.failedFields.end() && failed->second == value) {
      result = "FAILED";
    } else if ((previous == "SAVING" || previous == "UNKNOWN" || previous == "FAILED") &&
               plannedValue != planned.end() && plannedValue->second == value) {
      result = previous;
    } else {
      result = "UNSAVED";
    }
    editor_.fieldResults[key] = result;
  }
}

// Renews the navigation token when something that navigation depends on has changed. The pane's
// message, the notes and the draft text are not entered themselves, so they do not renew it
// directly.
void FolderPaneCoordinator::updateNavigationBinding() {
  std::vector<json> rows;
  for (const json& item : list_.items) {
    json reduced = json::object();
    // Only identity, version and rights of a list row count; a member the row lacks is simply left
    // out.
    for (std::string_view key : {"id", "version", "canRename", "canAdd", "canRemove"}) {
      if (const json* value = member(item, key)) reduced[std::string(key)] = *value;
    }
    rows.push_back(std::move(reduced));
  }
  // Sorted by id, so that the same rows in another page order give the same bytes and keep the
  // token.
  std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
    return text(a, "id").value_or("") < text(b, "id").value_or("");
  });
  const json projection = {
      {"epoch", pane_.epoch},
      {"visible", pane_.visible},
      {"currentID", optionalText(open_.id)},
      {"loading", pane_.loading},
      {"modal", wireName(editor_.modal)},
      {"modalRevision", editor_.modalRevision},
      {"phase", changePhaseText(change_.phase)},
      {"pending", hasPendingOperation()},
      {"items", std::move(rows)},
      {"hierarchy",
       supportsHierarchy(setup_.projection) ? hierarchySnapshot(active()) : json(nullptr)}};
  std::optional<std::string> bytes;
  try {
    bytes = canonicalJSONData(projection);
  } catch (const std::exception&) {
    // A projection that cannot be written renews the token below: the
    // page's older navigation commands are refused, which is the safe side.
  }
  // Equal bytes keep the token. An empty result never counts as equal, so a projection that keeps
  // failing gets a new token at each call.
  if (bytes && bytes == binding_.bytes) return;
  binding_.token = folderpane::lowerUUID();
  binding_.bytes = std::move(bytes);
}

}  // namespace norvale
