#pragma once

#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountSession.h"

namespace norvale {

class MainWindow;
class NoteEditorHost;
struct AppServices;
class NoteDocumentFlows;

// What the editor's note images need of the rest of the application: the
// services they are made over, read-only views of the session and the note
// on screen, the main window and its editor, and what may stand over the
// note so that no image is shown to a user who does not see it.
//
// Main thread only. The composition root implements it over the delegate;
// the weak pointer it gives turns null when it goes.
class EditorNoteEnvironment {
 public:
  virtual ~EditorNoteEnvironment() = default;

  virtual WeakPtr<EditorNoteEnvironment> weakPtr() = 0;
  virtual AppServices& services() = 0;
  virtual AccountSession account() const = 0;
  virtual bool sessionUsable() const = 0;
  // The open note and its kind, as the note documents answer them.
  virtual const NoteDocumentFlows& noteDocuments() const = 0;
  virtual ShellScreen shellScreen() const = 0;
  virtual bool terminating() const = 0;
  virtual MainWindow* mainWindow() const = 0;
  virtual const NoteEditorHost* editor() const = 0;

  // What may stand over the note.
  virtual bool missionControlPresented() const = 0;
  virtual bool settingsOpen() const = 0;
  virtual bool metadataSheetUp() = 0;
  virtual bool auxiliaryPanelUp() const = 0;
  virtual bool documentTransitionRunning() const = 0;
  virtual bool modalSurfaceUp() const = 0;
};

}  // namespace norvale
