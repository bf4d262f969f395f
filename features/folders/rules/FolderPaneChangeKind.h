#pragma once

namespace norvale {

// What a change of the folders pane does: create a folder (at the top
// level after making sure of the personal space, or inside a folder),
// rename it from its dialog or its settings, save its icon and
// description, add or remove a note, and move or delete it after the
// service's preview.
enum class FolderPaneChangeKind {
  bootstrap,
  create,
  createChild,
  rename,
  settingsRename,
  updateMetadata,
  add,
  remove,
  movePreview,
  move,
  deletionPreview,
  deletion,
};

// The kind as the shell page, the navigation and the log name it.
constexpr const char* folderPaneChangeKindText(FolderPaneChangeKind kind) {
  switch (kind) {
    case FolderPaneChangeKind::bootstrap:
      return "BOOTSTRAP";
    case FolderPaneChangeKind::create:
      return "CREATE";
    case FolderPaneChangeKind::createChild:
      return "CREATE_CHILD";
    case FolderPaneChangeKind::rename:
      return "RENAME";
    case FolderPaneChangeKind::settingsRename:
      return "SETTINGS_RENAME";
    case FolderPaneChangeKind::updateMetadata:
      return "UPDATE_METADATA";
    case FolderPaneChangeKind::add:
      return "ADD";
    case FolderPaneChangeKind::remove:
      return "REMOVE";
    case FolderPaneChangeKind::movePreview:
      return "MOVE_PREVIEW";
    case FolderPaneChangeKind::move:
      return "MOVE";
    case FolderPaneChangeKind::deletionPreview:
      return "DELETE_PREVIEW";
    case FolderPaneChangeKind::deletion:
      return "DELETE";
  }
  return "NONE";
}

}  // namespace norvale
