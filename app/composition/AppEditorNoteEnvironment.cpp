#include "app/composition/AppEditorNoteEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"
#include "features/meetings/flows/MeetingActivityFlows.h"

namespace norvale {

AppEditorNoteEnvironment::AppEditorNoteEnvironment(AppDelegate& delegate, AppOwners& owners)
    : delegate_(delegate) {
  owners.onDelegateGone.push_back([weak = weak_.weakPtr()] {
    if (EditorNoteEnvironment* held = weak.get()) {
      auto* self = static_cast<AppEditorNoteEnvironment*>(held);
      self->delegateGone_ = true;
      self->weak_.invalidateWeakPtrs();
    }
  });
}

AppEditorNoteEnvironment::~AppEditorNoteEnvironment() = default;

WeakPtr<EditorNoteEnvironment> AppEditorNoteEnvironment::weakPtr() {
  return delegateGone_ ? WeakPtr<EditorNoteEnvironment>() : weak_.weakPtr();
}

AppServices& AppEditorNoteEnvironment::services() {
  return delegate_.services();
}

const AccountState& AppEditorNoteEnvironment::account() const {
  return delegate_.account();
}

bool AppEditorNoteEnvironment::sessionUsable() const {
  return delegate_.sessionUsable();
}

const NoteState& AppEditorNoteEnvironment::note() const {
  return delegate_.note();
}

ShellScreen AppEditorNoteEnvironment::shellScreen() const {
  return delegate_.shellScreen();
}

bool AppEditorNoteEnvironment::terminating() const {
  return delegate_.launch().terminating;
}

MainWindow* AppEditorNoteEnvironment::mainWindow() const {
  return delegate_.windows().window;
}

const NoteEditorHost* AppEditorNoteEnvironment::editor() const {
  return delegate_.windows().editor.get();
}

bool AppEditorNoteEnvironment::missionControlPresented() const {
  return delegate_.windows().missionControlPresented;
}

bool AppEditorNoteEnvironment::settingsOpen() const {
  return delegate_.settings().settingsOpen;
}

bool AppEditorNoteEnvironment::metadataSheetUp() {
  return delegate_.owners().activity->metadataSheet().has_value();
}

bool AppEditorNoteEnvironment::auxiliaryPanelUp() const {
  return delegate_.windows().auxiliaryPanel != nullptr;
}

bool AppEditorNoteEnvironment::documentTransitionRunning() const {
  return delegate_.windows().documentTransition.has_value();
}

bool AppEditorNoteEnvironment::modalSurfaceUp() const {
  return delegate_.modalSurfaceUp();
}

}  // namespace norvale
