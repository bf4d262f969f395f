#pragma once

#include "app/owners/settings/SettingsEnvironment.h"

namespace norvale {

class AppDelegate;

// The SettingsEnvironment over the application delegate. Main thread only;
// made for one of the delegate's owners, it holds the delegate by reference
// and lives no longer than it.
class AppSettingsEnvironment final : public SettingsEnvironment {
 public:
  explicit AppSettingsEnvironment(AppDelegate& delegate);

  SettingsState& settings() override;
  AccountState& account() override;
  LaunchState& launch() override;
  NoteState& note() override;
  RecordingState& recording() override;
  WindowState& windows() override;
  const ChatState& chat() const override;
  const FolderState& folders() const override;
  const HomeState& home() const override;
  const RecipeState& recipes() const override;
  ShellScreen shellScreen() const override;
  bool sessionUsable() const override;
  bool modalSurfaceUp() const override;
  AppOwners& owners() override;
  AppServices& services() override;
  TerminationController& termination() override;
  FolderOperationArbiter& folderOperations() override;
  void advanceShellContextEpoch() override;
  void publishShell(bool audioOwnedTransition) override;
  WeakPtr<SettingsEnvironment> weakPtr() const override;

 private:
  AppDelegate& delegate_;
  // Follows the delegate: null once it starts going away.
  WeakPtrFactory<SettingsEnvironment> weak_;
};

}  // namespace norvale
