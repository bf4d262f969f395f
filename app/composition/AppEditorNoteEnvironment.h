#pragma once

#include <memory>

#include "app/AppSessionReads.h"
#include "app/composition/EditorNoteEnvironment.h"
#include "features/account/flows/AccountSession.h"

namespace norvale {

class DelegateOperations;
class MeetingActivityFlows;
class NoteDocumentFlows;
class SettingsFlows;
struct LaunchState;
struct WindowState;
struct AppOwners;

// The editor note images' environment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts.
class AppEditorNoteEnvironment final : public AppSessionReads<EditorNoteEnvironment> {
 public:
  struct Parts {
    AppServices& services;
    AccountSession account;
    const LaunchState& launch;
    const WindowState& windows;
    DelegateOperations& operations;
    // The owners' slots, read when asked: the composition fills them after.
    const std::shared_ptr<MeetingActivityFlows>& activityFlows;
    const std::shared_ptr<NoteDocumentFlows>& noteDocuments;
    const std::shared_ptr<SettingsFlows>& settingsFlows;
  };

  // Registers itself in `owners` to hear when the delegate goes.
  AppEditorNoteEnvironment(const Parts& parts, AppOwners& owners);
  ~AppEditorNoteEnvironment() override;
  AppEditorNoteEnvironment(const AppEditorNoteEnvironment&) = delete;
  AppEditorNoteEnvironment& operator=(const AppEditorNoteEnvironment&) = delete;

  WeakPtr<EditorNoteEnvironment> weakPtr() override;
  AppServices& services() override;
  bool terminating() const override;
  MainWindow* mainWindow() const override;
  const NoteEditorHost* editor() const override;
  bool missionControlPresented() const override;
  bool settingsOpen() const override;
  bool metadataSheetUp() override;
  bool auxiliaryPanelUp() const override;
  bool documentTransitionRunning() const override;
  bool modalSurfaceUp() const override;
  const NoteDocumentFlows& noteDocuments() const override;

 private:
  const Parts parts_;
  bool delegateGone_ = false;
  WeakPtrFactory<EditorNoteEnvironment> weak_{this};
};

}  // namespace norvale
