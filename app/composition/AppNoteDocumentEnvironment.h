#pragma once

#include "app/owners/notes/NoteDocumentEnvironment.h"

namespace norvale {

class AppDelegate;

// The note documents' environment over the application delegate. Main
// thread only; made for one of the delegate's owners, it holds the delegate
// by reference and lives no longer than it.
class AppNoteDocumentEnvironment final : public NoteDocumentEnvironment {
 public:
  explicit AppNoteDocumentEnvironment(AppDelegate& delegate);

  NoteState& note() override;
  AccountState& account() override;
  WindowState& windows() override;
  HomeState& home() override;
  ActivityState& activity() override;
  const LaunchState& launch() const override;
  const SettingsState& settings() const override;
  const RecordingState& recording() const override;
  const SharingState& sharing() const override;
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
  AppDelegate& delegate_;
  // Follows the delegate: null once it starts going away.
  WeakPtrFactory<NoteDocumentEnvironment> weak_;
};

}  // namespace norvale
