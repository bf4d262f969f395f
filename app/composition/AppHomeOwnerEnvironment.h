#pragma once

#include "features/account/flows/AccountSession.h"
#include "features/home/glue/HomeOwnerEnvironment.h"

namespace norvale {

class DelegateOperations;
struct AppOwners;
struct FolderState;
struct WindowState;

// The home owner's own environment over the state parts, owners and
// delegate operations it forwards to. Main thread only; made for the home
// owner, it lives no longer than the delegate whose parts it holds.
class AppHomeOwnerEnvironment final : public HomeOwnerEnvironment {
 public:
  struct Parts {
    Executor& executor;
    AccountSession account;
    const WindowState& windows;
    // Read at each call: the owners are made one after another.
    AppOwners& owners;
    DelegateOperations& delegate;
  };
  explicit AppHomeOwnerEnvironment(Parts parts) : parts_(parts) {}

  Executor& executor() override { return parts_.executor; }
  ShellScreen shellScreen() const override;
  void setShellScreen(ShellScreen screen) override;
  std::string workspace() const override;
  void forgetFolderEntry() override;
  void closeFolderNavigationPopup() override;
  void leaveFolderScreens() override;
  void leaveRecipesToList() override;
  bool deferTemplateNavigation(std::function<void()> resume) override;
  bool confirmNoteDiscard() override;
  void releaseOpenNote() override;
  void resetNoteHeader() override;
  void revokeEditor() override;
  void resetSearch() override;
  void closeAuxiliaryPresentationOnly() override;
  void advanceRequestGeneration() override;
  void disableSharing() override;
  void refreshCalendarIfDue() override;
  void publishShell() override;

 private:
  Parts parts_;
};

}  // namespace norvale
