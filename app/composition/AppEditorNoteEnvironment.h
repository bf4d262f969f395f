#pragma once

#include "app/composition/EditorNoteEnvironment.h"

namespace norvale {

class AppDelegate;
struct AppOwners;

// The editor note images' environment over the application delegate: each
// member reads exactly what of the delegate it names. Main thread only; it
// holds the delegate by reference and lives no longer than it.
class AppEditorNoteEnvironment final : public EditorNoteEnvironment {
 public:
  // Registers itself in `owners` to hear when the delegate goes.
  AppEditorNoteEnvironment(AppDelegate& delegate, AppOwners& owners);
  ~AppEditorNoteEnvironment() override;
  AppEditorNoteEnvironment(const AppEditorNoteEnvironment&) = delete;
  AppEditorNoteEnvironment& operator=(const AppEditorNoteEnvironment&) = delete;

  WeakPtr<EditorNoteEnvironment> weakPtr() override;
  AppServices& services() override;
  const AccountState& account() const override;
  bool sessionUsable() const override;
  const NoteState& note() const override;
  ShellScreen shellScreen() const override;
  bool terminating() const override;
  MainWindow* mainWindow() const override;
  const NoteEditorHost* editor() const override;
  bool missionControlPresented() const override;
  bool settingsOpen() const override;
  bool metadataSheetUp() override;
  bool auxiliaryPanelUp() const override;
  bool documentTransitionRunning() const override;
  bool modalSurfaceUp() const override;

 private:
  AppDelegate& delegate_;
  bool delegateGone_ = false;
  WeakPtrFactory<EditorNoteEnvironment> weak_{this};
};

}  // namespace norvale
