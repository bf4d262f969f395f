#pragma once

#include "app/owners/settings/SettingsEnvironment.h"

namespace norvale {

class AppDelegate;
class DelegateOperations;

// The SettingsEnvironment over the parts of the application the composition
// hands it (Parts): each member reads or calls exactly the part it names. Main
// thread only; it lives no longer than those parts.
class AppSettingsEnvironment final : public SettingsEnvironment {
 public:
  struct Parts {
    SettingsState& settings;
    AccountState& account;
    LaunchState& launch;
    NoteState& note;
    RecordingState& recording;
    WindowState& windows;
    const ChatState& chat;
    const FolderState& folders;
    const HomeState& home;
    const RecipeState& recipes;
    AppOwners& owners;
    AppServices& services;
    FolderOperationArbiter& folderOperations;
    DelegateOperations& operations;
    // Its weak pointers turn null once this does.
    WeakPtr<AppDelegate> delegateAlive;
  };

  explicit AppSettingsEnvironment(const Parts& parts);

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
  const Parts parts_;
  // Follows `Parts::delegateAlive`: null once the delegate starts going away.
  WeakPtrFactory<SettingsEnvironment> weak_;
};

}  // namespace norvale
