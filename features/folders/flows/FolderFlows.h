#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/folders/files/FolderFilesPayloads.h"
#include "features/folders/navigation/FolderNavigationCommands.h"
#include "features/folders/rules/FolderChatContext.h"
#include "features/folders/rules/FolderCommands.h"

namespace norvale {

class FolderCoordinator;
class FolderNavigationCoordinator;
struct FolderState;

// What the application lifecycle asks of the folders pane, its documents and
// the folder navigation. Main thread only; nothing is thrown.
class FolderFlows {
 public:
  virtual ~FolderFlows() = default;

  // The folders screen's own state, for the lifecycle and the other
  // features to read.
  virtual const FolderState& screenState() const = 0;
  // A folder entry made on the folders' behalf elsewhere (a folder chat's
  // way back through the recipes) holds the same mark as the folders' own
  // entries: `ticket`, or none to let it go.
  virtual void setFolderEntryPending(std::optional<std::string> ticket) = 0;

  virtual void closeFolderNavigationPopup() = 0;
  // The folder navigation popup is open; false while it is not built.
  virtual bool folderNavigationPopupShown() = 0;
  // Keeps the folder navigation bound to the signed-in session, or retires
  // it without one.
  virtual void synchronizeFolderNavigation() = 0;
  // Detaches the folder navigation from a current folder.
  virtual void detachFolderNavigation() = 0;
  virtual void hideFolders() = 0;
  // The bound folder coordinator and folder navigation, for a return from
  // the recipes screen into a folder's chat; none while not built.
  virtual FolderCoordinator* boundFolders() = 0;
  virtual FolderNavigationCoordinator* boundFolderNavigation() = 0;
  // The folder navigation shows a folder entered from it (scoped).
  virtual bool folderNavigationScoped() = 0;
  // The shell's folders action: enters the folders screen (or shows its
  // list when it is on it already).
  virtual void openFolders() = 0;
  // A folder, hierarchy or deletion command of the folders screen.
  virtual void handleFolderCommand(const FolderCommand& command) = 0;
  // A folder change made elsewhere in the application ("CREATE": a folder
  // made by the note-folder panel), for the folder tree to show.
  virtual void knownFolderWrite(const std::string& kind, const std::string& id) = 0;
  // A "FOLDER_NAV_" command of the folder tree, or of its popup's page
  // when `popupOnly`.
  virtual void handleFolderNavigationCommand(const FolderNavigationCommand& command,
                                             bool popupOnly) = 0;

  // The documents tab's commands (the editor's save and close arrive on
  // their own channel).
  // `action` tells apart the commands whose payloads read alike.
  virtual void handleFilesCommand(const std::string& action, const FolderFilesCommand& command) = 0;
  // "FILES_TEXT_SAVE" or, with `close`, "FILES_TEXT_CLOSE".
  virtual void handleFilesText(const FolderFilesTextPayload& draft, bool close) = 0;
  // Whether the open folder holds a ready document (none: not known), and
  // whether a documents modal covers the folder chat.
  virtual std::optional<bool> folderDocumentSources() = 0;
  // The documents chosen with 「AIで参照」 while the documents tab is bound
  // to `folder` (empty otherwise), for that folder's chat.
  virtual std::vector<std::string> folderDocumentSelection(const std::string& folder) = 0;
  virtual bool folderDocumentsModal() = 0;
  // A document of `folder` cited in a chat answer: the folders screen shows
  // it in the open folder's 資料 tab. False when that folder is not the one
  // shown or its documents cannot open it now.
  virtual bool openCitedFolderDocument(const std::string& folder, const std::string& document) = 0;

  // The folders departure locks and the quit rules.
  virtual bool filesPresent() = 0;
  virtual bool filesCanLeave() = 0;
  virtual void filesDepartureBlocked() = 0;
  virtual bool foldersPresent() = 0;
  virtual bool foldersCanLeave() = 0;
  virtual bool foldersPendingOperation() = 0;
  virtual void foldersDepartureBlocked() = 0;
  // On leaving the folders screen while a change of unknown outcome holds
  // it: after a reconcile that settled nothing, asks the user whether to
  // give the change up; true when it was given up and the pane may be left.
  virtual bool abandonPendingFolderChange() = 0;

  // Slot sources: none where the shell falls back to null.
  virtual std::optional<nlohmann::json> folderNavigationSnapshot(std::int64_t contextEpoch) = 0;
  // A number that stands for folderNavigationSnapshot() at one context
  // epoch, never repeated. None: compare the snapshots.
  virtual std::optional<std::uint64_t> folderNavigationRevision() = 0;
  virtual std::optional<nlohmann::json> folderState() = 0;
  // A number that moves whenever folderState() would answer another slot,
  // or the pane's state behind a slot its check refused moved, so that an
  // unchanged folder pane costs a publication no build, check or
  // comparison, and what is read of the pane may be kept by it. None:
  // compare the slots.
  virtual std::optional<std::uint64_t> folderStateRevision() = 0;
  virtual std::optional<nlohmann::json> folderFilesSnapshot() = 0;
  // A number that moves whenever folderFilesSnapshot() would answer another
  // slot, so that unchanged documents cost a publication no build, check or
  // comparison. None: compare the slots.
  virtual std::optional<std::uint64_t> folderFilesRevision() = 0;

  // The open folder's chat context (none: no folder open on the folders
  // screen), and whether the folders screen covers its inline chat (a
  // dialog or a pending change).
  virtual std::optional<FolderChatContext> folderChatContext() = 0;
  virtual bool folderChatCovered() = 0;
};

}  // namespace norvale
