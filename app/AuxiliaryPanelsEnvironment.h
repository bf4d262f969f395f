#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountSession.h"

namespace norvale {

class ChatFlows;
class FolderFlows;
class HomeFlows;
class MainWindow;
class MeetingActivityFlows;
class NoteDocumentFlows;
class RecordingFlows;
class SheetPanel;
struct AppServices;

// What the auxiliary panels need of the rest of the application: the slots
// the panel and its heading are kept in (the shell reads them), read-only
// views of the session and the note
// (whose two development fields the panel shows), what else may be up over
// the window, the delegate's handling of the panel's buttons and the owners
// the panel closes or asks.
//
// Main thread only. The composition root implements it over the delegate;
// the weak pointer it gives turns null when it goes.
class AuxiliaryPanelsEnvironment {
 public:
  virtual ~AuxiliaryPanelsEnvironment() = default;

  virtual WeakPtr<AuxiliaryPanelsEnvironment> weakPtr() = 0;
  virtual AppServices& services() = 0;

  // The panel's own slots.
  virtual std::unique_ptr<SheetPanel>& auxiliaryPanel() = 0;
  virtual std::optional<std::string>& auxiliaryHeading() = 0;

  virtual AccountSession account() const = 0;
  virtual MainWindow* mainWindow() const = 0;
  virtual bool shellOperational() const = 0;
  virtual bool fixtureMode() const = 0;
  virtual bool modalSurfaceUp() const = 0;
  virtual bool audioCaptureRequiresEnd() = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;

  // The delegate's handling of the panel's buttons and its close.
  virtual void dismissAuxiliary() = 0;
  virtual void openDevelopmentNote() = 0;
  virtual void createDevelopmentNote() = 0;

  // The owners the panel closes or asks.
  virtual ChatFlows& chatFlows() = 0;
  virtual FolderFlows& folderFlows() = 0;
  virtual HomeFlows& homeFlows() = 0;
  virtual MeetingActivityFlows& meetingActivity() = 0;
  virtual std::shared_ptr<NoteDocumentFlows> noteDocuments() = 0;
  virtual RecordingFlows& recordingFlows() = 0;
};

}  // namespace norvale
