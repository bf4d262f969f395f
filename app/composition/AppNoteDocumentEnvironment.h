#pragma once

#include "app/owners/notes/NoteDocumentEnvironment.h"

namespace norvale {

class AppDelegate;
class DelegateOperations;

// The note documents' environment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts.
class AppNoteDocumentEnvironment final : public NoteDocumentEnvironment {
 public:
  struct Parts {
    NoteState& note;
    AccountState& account;
    WindowState& windows;
    HomeState& home;
    ActivityState& activity;
    const LaunchState& launch;
    const SettingsState& settings;
    const RecipeState& recipes;
    const FolderState& folders;
    AppOwners& owners;
    AppServices& services;
    TaskScope& tasks;
    DelegateOperations& operations;
    // Its weak pointers turn null once this does.
    WeakPtr<AppDelegate> delegateAlive;
  };

  explicit AppNoteDocumentEnvironment(const Parts& parts);

  NoteState& note() override;
  AccountState& account() override;
  WindowState& windows() override;
  HomeState& home() override;
  ActivityState& activity() override;
  const LaunchState& launch() const override;
  const SettingsState& settings() const override;
  std::optional<std::string> sharingMeetingID() const override;
  const RecipeState& recipes() const override;
  const FolderState& folders() const override;
  AppOwners& owners() override;
  AppServices& services() override;
  TaskScope& tasks() override;
  ShellScreen shellScreen() const override;
  void setShellScreen(ShellScreen screen) override;
  bool sessionUsable() const override;
  bool modalSurfaceUp() const override;
  bool audioCaptureRequiresEnd() override;
  ShellWindowActionPolicy windowActionPolicy() override;
  void errorStatus(std::exception_ptr error) override;
  void closeAuxiliaryPresentationOnly() override;
  void advanceRequestGeneration() override;
  void advanceShellContextEpoch() override;
  void resetSearch() override;
  void publishShell(bool audioOwnedTransition) override;
  WeakPtr<NoteDocumentEnvironment> weakPtr() const override;

 private:
  const Parts parts_;
  // Follows `Parts::delegateAlive`: null once the delegate starts going away.
  WeakPtrFactory<NoteDocumentEnvironment> weak_;
};

}  // namespace norvale
