#pragma once

namespace norvale {

// The dialog the folders pane has open over its list or folder: none, a
// new folder, a rename, adding notes, the folder's settings, its move or its
// deletion.
enum class FolderPaneDialog { none, create, rename, add, settings, move, deletion };

// The dialog as the shell page names it. The page never sends it back (its
// commands carry the dialog's revision), so there is no reading side.
constexpr const char* wireName(FolderPaneDialog dialog) {
  switch (dialog) {
    case FolderPaneDialog::none:
      return "NONE";
    case FolderPaneDialog::create:
      return "CREATE";
    case FolderPaneDialog::rename:
      return "RENAME";
    case FolderPaneDialog::add:
      return "ADD";
    case FolderPaneDialog::settings:
      return "SETTINGS";
    case FolderPaneDialog::move:
      return "MOVE";
    case FolderPaneDialog::deletion:
      return "DELETE";
  }
  return "NONE";
}

}  // namespace norvale
