#pragma once

#include "features/account/flows/AccountSession.h"
#include "features/home/glue/HomeNoteSelectionEnvironment.h"

namespace norvale {

class DelegateOperations;
struct AppOwners;
struct FolderState;
struct WindowState;

// The home list's note selection's environment over the state parts, owners
// and delegate operations it reads. Main thread only; made for the home
// owner, it lives no longer than the delegate whose parts it holds.
class AppHomeNoteSelectionEnvironment final : public HomeNoteSelectionEnvironment {
 public:
  struct Parts {
    AccountSession account;
    const WindowState& windows;
    // Read at each call: the owners are made one after another.
    AppOwners& owners;
    const DelegateOperations& delegate;
  };
  explicit AppHomeNoteSelectionEnvironment(Parts parts) : parts_(parts) {}

  AccountSession account() const override { return parts_.account; }
  bool sessionUsable() const override;
  bool shellOperational() const override;
  bool settingsOpen() const override;
  ShellScreen shellScreen() const override;
  const HomeState& home() const override;
  std::int64_t requestGeneration() const override;
  bool homeChatObscured() const override;
  bool selectedChatHoldsSelection() const override;
  bool foldersBound() const override;
  nlohmann::json boundFolderSnapshot() const override;
  bool boundFoldersCanLeave() const override;
  std::optional<std::uint64_t> folderStateRevision() const override;
  bool auxiliaryPanelUp() const override;
  bool metadataSheetUp() const override;
  bool recipeEntryPending() const override;
  bool folderEntryPending() const override;
  bool notePanelOpen() const override;
  bool chatBusy() const override;

 private:
  Parts parts_;
};

}  // namespace norvale
