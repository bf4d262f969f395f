#pragma once

#include <exception>
#include <optional>
#include <string>

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "base/async/TaskScope.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountState.h"
#include "features/calendar/flows/ShellWindowActionPolicy.h"
#include "features/folders/flows/FolderState.h"
#include "features/home/flows/HomeState.h"
#include "features/meetings/flows/ActivityState.h"
#include "features/notes/flows/NoteState.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/settings/flows/SettingsState.h"

namespace norvale {

// What the note documents' glue (the document owner and the ordinary note
// entry) needs of the application, and nothing more: the note's own state,
// the session and windows it works in, the other features' state it reads
// before it disturbs a screen, the owners it hands work to, and the few
// application steps it asks for. The composition root implements it over
// the application delegate.
//
// Main thread only. Callbacks that may outlive the glue capture weakPtr(),
// which turns null once the application is going away.
class NoteDocumentEnvironment {
 public:
  virtual ~NoteDocumentEnvironment() = default;

  // --- state the note glue reads and writes ---
  virtual NoteState& note() = 0;
  virtual AccountState& account() = 0;
  virtual WindowState& windows() = 0;
  virtual HomeState& home() = 0;
  virtual ActivityState& activity() = 0;
  // --- state it only reads ---
  virtual const LaunchState& launch() const = 0;
  virtual const SettingsState& settings() const = 0;
  // The meeting whose sharing panel is open; none while none is.
  virtual std::optional<std::string> sharingMeetingID() const = 0;
  virtual const RecipeState& recipes() const = 0;
  virtual const FolderState& folders() const = 0;

  // --- the application's owners, services and task scope ---
  virtual AppOwners& owners() = 0;
  virtual AppServices& services() = 0;
  virtual TaskScope& tasks() = 0;

  // --- the screen and the session ---
  virtual ShellScreen shellScreen() const = 0;
  virtual void setShellScreen(ShellScreen screen) = 0;
  virtual bool sessionUsable() const = 0;
  virtual bool modalSurfaceUp() const = 0;
  virtual bool audioCaptureRequiresEnd() = 0;
  virtual ShellWindowActionPolicy windowActionPolicy() = 0;

  // --- application steps ---
  virtual void errorStatus(std::exception_ptr error) = 0;
  virtual void closeAuxiliaryPresentationOnly() = 0;
  virtual void advanceRequestGeneration() = 0;
  virtual void advanceShellContextEpoch() = 0;
  virtual void resetSearch() = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;

  virtual WeakPtr<NoteDocumentEnvironment> weakPtr() const = 0;
};

}  // namespace norvale
