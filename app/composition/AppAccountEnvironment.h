#pragma once

#include <memory>

#include "app/owners/account/AccountEnvironment.h"

namespace norvale {

class DelegateOperations;

// The account glue's environment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts.
class AppAccountEnvironment final : public AccountEnvironment {
 public:
  struct Parts {
    AccountState& account;
    NoteState& note;
    WindowState& windows;
    HomeState& home;
    ChatState& chat;
    ActivityState& activity;
    const LaunchState& launch;
    const FolderState& folders;
    AppOwners& owners;
    AppServices& services;
    DelegateOperations& operations;
  };

  explicit AppAccountEnvironment(const Parts& parts);

  AccountState& account() override;
  NoteState& note() override;
  WindowState& windows() override;
  HomeState& home() override;
  ChatState& chat() override;
  ActivityState& activity() override;
  const LaunchState& launch() const override;
  std::optional<std::string> sharingMeetingID() const override;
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
  void suspendAudioCleanup() override;
  void restartAudioCleanup() override;
  void publishShell(bool audioOwnedTransition) override;

 private:
  const Parts parts_;
};

}  // namespace norvale
