// The hierarchy commands: child folders, settings, breadcrumbs, and the
// move's dialog, which FolderMove serves.

#include "base/async/CancellationError.h"
#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderDeletion.h"
#include "features/folders/rules/FolderDraftSaves.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderMove.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::isTrueAt;
using folderpane::text;

// Tells whether a command was made from what the pane now shows: the projection supports the
// hierarchy and the sender's projectionRevision equals pane_.revision. modalRevision is compared
// only when one is given; nullopt skips that check, as the breadcrumbs do.
bool FolderPaneCoordinator::hierarchyCurrent(const FolderPanePosition& position,
                                             std::optional<std::int64_t> modalRevision) const {
  return supportsHierarchy(setup_.projection) && position.projectionRevision == pane_.revision &&
         (!modalRevision || *modalRevision == editor_.modalRevision);
}

void FolderPaneCoordinator::act(const FolderKeepEditingPayload& command) {
  if (!hierarchyCurrent(command.position, command.modalRevision)) return;
  // Only a waiting close request of the rename or settings dialog can be withdrawn. In any other
  // state the command changes nothing and publishes nothing.
  if (changeIdle() && !pane_.loading && !editor_.composing &&
      (editor_.modal == FolderPaneDialog::rename || editor_.modal == FolderPaneDialog::settings) &&
      editor_.closeRequested) {
    editor_.closeRequested = false;
    publish();
  }
}

void FolderPaneCoordinator::act(const FolderSettingsSavePayload& command) {
  if (!hierarchyCurrent(command.position, command.modalRevision)) return;
  if (editor_.modal != FolderPaneDialog::settings || !changeIdle() || pane_.loading ||
      !saves_->settingsCanSave())
    return;
  const FolderDraftFields& draft = command.draft;
  // The draft's revision decides which text wins. With the editor at revision 5, a save carrying 4
  // is dropped, one carrying 5 passes only if all its fields equal the editor's, and one carrying
  // 6 replaces them.
  if (draft.draftRevision < editor_.draftRevision) return;
  if (draft.draftRevision == editor_.draftRevision &&
      (draft.name != editor_.name || draft.icon != editor_.icon ||
       draft.description != editor_.description || draft.composing != editor_.composing)) {
    return;
  }
  editor_.name = draft.name;
  editor_.icon = draft.icon;
  editor_.description = draft.description;
  editor_.composing = draft.composing;
  editor_.draftRevision = draft.draftRevision;
  // While an input method is still composing, the draft is kept and published but not saved.
  // Saving takes a later command whose draft has composing false.
  if (draft.composing) {
    publish();
  } else {
    saves_->saveSettings();
  }
}

void FolderPaneCoordinator::act(const NewChildFolderPayload& command) {
  openHierarchyForm(command, FolderPaneDialog::create);
}

void FolderPaneCoordinator::act(const OpenFolderSettingsPayload& command) {
  openHierarchyForm(command, FolderPaneDialog::settings);
}

void FolderPaneCoordinator::act(const OpenFolderMovePayload& command) {
  openHierarchyForm(command, FolderPaneDialog::move);
}

// Shared start of the three dialogs. The row must be known and carry a hierarchy object, because
// the rights that allow each dialog are read from it; a row without one opens nothing. loadExact
// then gets the dialog to open.
template <typename Tag>
void FolderPaneCoordinator::openHierarchyForm(const FolderFormPayload<Tag>& command,
                                              FolderPaneDialog opening) {
  if (!hierarchyCurrent(command.position, command.modalRevision) || !changeIdle()) return;
  if (editor_.modal != FolderPaneDialog::none || pane_.loading) return;
  const json* row = knownRow(command.id);
  const json* hierarchy = row ? member(*row, "hierarchy") : nullptr;
  if (hierarchy == nullptr || !hierarchy->is_object()) return;
  bool allowed = false;
  if (opening == FolderPaneDialog::create) {
    // A child needs both a ROOT parent and the right to create one, so a folder of another level
    // is refused even when canCreateChild is true.
    allowed = text(*hierarchy, "level") == "ROOT" && isTrueAt(*hierarchy, "canCreateChild");
  } else if (opening == FolderPaneDialog::settings) {
    // Either right is enough here: a user who may rename but not update the metadata still gets
    // the settings dialog, and the other way round.
    allowed = isTrueAt(*row, "canRename") || isTrueAt(*hierarchy, "canUpdateMetadata");
  } else {
    allowed = isTrueAt(*hierarchy, "canMove");
  }
  if (allowed) loadExact(command.id, opening, false);
}

void FolderPaneCoordinator::act(const FolderBreadcrumbPayload& command) {
  if (!hierarchyCurrent(command.position, std::nullopt) || !changeIdle()) return;
  if (editor_.modal != FolderPaneDialog::none || pane_.loading) return;
  // The command names a token, not a folder ID. A token absent from the open folder's path, or one
  // leading to the folder already open, is ignored without a reload.
  const auto target = open_.pathTargets.find(command.pathToken);
  if (target == open_.pathTargets.end() || target->second.id == open_.id) return;
  loadExact(target->second.id, std::nullopt, false);
}

// Guards the five move commands alike: move_ sees a step only while the revisions match, no change
// is under way and the move dialog is the open one.
template <typename Command>
void FolderPaneCoordinator::moveStep(const Command& command) {
  if (!hierarchyCurrent(command.position, command.modalRevision) || !changeIdle()) return;
  if (editor_.modal == FolderPaneDialog::move) move_->handle(command);
}

void FolderPaneCoordinator::act(const FolderMoveQueryPayload& command) {
  moveStep(command);
}

void FolderPaneCoordinator::act(const FolderMovePagePayload& command) {
  moveStep(command);
}

void FolderPaneCoordinator::act(const FolderMoveSelectPayload& command) {
  moveStep(command);
}

void FolderPaneCoordinator::act(const FolderMovePreviewPayload& command) {
  moveStep(command);
}

void FolderPaneCoordinator::act(const FolderMoveConfirmPayload& command) {
  moveStep(command);
}

// Checks the projection alone. Unlike moveStep, it compares no revision and no dialog state before
// deletion_ gets the command.
template <typename Command>
void FolderPaneCoordinator::deletionStep(const Command& command) {
  if (setup_.projection == ContainerProjection::managementV3) deletion_->handle(command);
}

void FolderPaneCoordinator::act(const OpenFolderDeletePayload& command) {
  deletionStep(command);
}

void FolderPaneCoordinator::act(const FolderDeletePreviewPayload& command) {
  deletionStep(command);
}

void FolderPaneCoordinator::act(const FolderDeleteConfirmPayload& command) {
  deletionStep(command);
}

void FolderPaneCoordinator::act(const FolderDeleteCancelPayload& command) {
  deletionStep(command);
}

}  // namespace norvale
