#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "features/shell/rules/ShellCommand.h"

namespace norvale {

// What the application lifecycle asks of the folders pane, its documents and
// the folder navigation. Main thread only; nothing is thrown.
class FolderFlows {
 public:
  virtual ~FolderFlows() = default;

  virtual void closeFolderNavigationPopup() = 0;
  // Keeps the folder navigation bound to the signed-in session, or retires
  // it without one.
  virtual void synchronizeFolderNavigation() = 0;
  // Detaches the folder navigation from a current folder.
  virtual void detachFolderNavigation() = 0;
  virtual void hideFolders() = 0;
  // The shell's folders action: enters the folders screen (or shows its
  // list when it is on it already).
  virtual void openFolders() = 0;
  // A folder, hierarchy or deletion command of the folders screen.
  virtual void handleFolderCommand(const ShellCommand& command) = 0;

  // The folders departure locks and the quit rules.
  virtual bool filesPresent() = 0;
  virtual bool filesCanLeave() = 0;
  virtual void filesDepartureBlocked() = 0;
  virtual bool foldersPresent() = 0;
  virtual bool foldersCanLeave() = 0;
  virtual bool foldersPendingOperation() = 0;
  virtual void foldersDepartureBlocked() = 0;

  // Slot sources: none where the shell falls back to null.
  virtual std::optional<nlohmann::json> folderNavigationSnapshot(std::int64_t contextEpoch) = 0;
  virtual std::optional<nlohmann::json> folderState() = 0;
  virtual std::optional<nlohmann::json> folderFilesSnapshot() = 0;
};

}  // namespace norvale
