/*
 * Answers the editor note images' questions from live application state, holding references to it,
 * so an answer reflects the moment of the call. Once the delegate goes, weakPtr() yields only
 * empty pointers, while the other members here keep reading their parts.
 */
#include "app/composition/AppEditorNoteEnvironment.h"

#include <utility>

#include "app/AppOwners.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/settings/flows/SettingsFlows.h"

namespace norvale {

AppEditorNoteEnvironment::AppEditorNoteEnvironment(const Parts& parts, AppOwners& owners)
    : AppSessionReads(parts.account, parts.operations), parts_(parts) {
  // The callback stays in the owners' list, so it holds a weak pointer and does nothing if this
  // object has already been destroyed.
  owners.onDelegateGone.push_back([weak = weak_.weakPtr()] {
    if (EditorNoteEnvironment* held = weak.get()) {
      // The downcast holds because weak_ is built from this object.
      auto* self = static_cast<AppEditorNoteEnvironment*>(held);
      self->delegateGone_ = true;
      // Cuts off pointers handed out earlier; the flag covers later requests.
      self->weak_.invalidateWeakPtrs();
    }
  });
}

AppEditorNoteEnvironment::~AppEditorNoteEnvironment() = default;

WeakPtr<EditorNoteEnvironment> AppEditorNoteEnvironment::weakPtr() {
  return delegateGone_ ? WeakPtr<EditorNoteEnvironment>() : weak_.weakPtr();
}

AppServices& AppEditorNoteEnvironment::services() {
  return parts_.services;
}

bool AppEditorNoteEnvironment::terminating() const {
  return parts_.launch.terminating;
}

MainWindow* AppEditorNoteEnvironment::mainWindow() const {
  return parts_.windows.window;
}

const NoteEditorHost* AppEditorNoteEnvironment::editor() const {
  return parts_.windows.editor.get();
}

bool AppEditorNoteEnvironment::missionControlPresented() const {
  return parts_.windows.missionControlPresented;
}

bool AppEditorNoteEnvironment::settingsOpen() const {
  // The slot must be filled before this call, as it is dereferenced without a null check.
  return parts_.settingsFlows->settingsOpen();
}

bool AppEditorNoteEnvironment::metadataSheetUp() {
  return parts_.activityFlows->metadataSheet().has_value();
}

bool AppEditorNoteEnvironment::auxiliaryPanelUp() const {
  return parts_.windows.auxiliaryPanel != nullptr;
}

bool AppEditorNoteEnvironment::documentTransitionRunning() const {
  return parts_.windows.documentTransition.has_value();
}

bool AppEditorNoteEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

const NoteDocumentFlows& AppEditorNoteEnvironment::noteDocuments() const {
  return *parts_.noteDocuments;
}

}  // namespace norvale
