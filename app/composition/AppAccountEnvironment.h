#pragma once

#include "app/owners/account/AccountEnvironment.h"

namespace norvale {

class AppDelegate;

// The account glue's environment over the application delegate. Main
// thread only; made for the delegate's account owner, it holds the
// delegate by reference and lives no longer than it.
class AppAccountEnvironment final : public AccountEnvironment {
 public:
  explicit AppAccountEnvironment(AppDelegate& delegate);

  AccountState& account() override;
  NoteState& note() override;
  WindowState& windows() override;
  HomeState& home() override;
  ChatState& chat() override;
  RecordingState& recording() override;
  ActivityState& activity() override;
  const LaunchState& launch() const override;
  const SharingState& sharing() const override;
  const FolderState& folders() const override;
  AppOwners& owners() override;
  AppServices& services() override;
  void setAPI(std::shared_ptr<APIClient> api) override;
  void setUserID(std::string userID) override;
  void setWorkspace(std::string workspace) override;
  void setShellScreen(ShellScreen screen) override;
  bool audioCaptureRequiresEnd() override;
  void resetSearch() override;
  void closeSearch() override;
  void closeAuxiliaryPresentationOnly() override;
  void advanceRequestGeneration() override;
  void advanceShellContextEpoch() override;
  void cleanExpiredAudio() override;
  void publishShell(bool audioOwnedTransition) override;

 private:
  AppDelegate& delegate_;
};

}  // namespace norvale
