#pragma once

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "app/lifecycle/TerminationController.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountState.h"
#include "features/chat/flows/ChatState.h"
#include "features/folders/flows/FolderState.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/home/flows/HomeState.h"
#include "features/notes/flows/NoteState.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/recording/flows/RecordingState.h"
#include "features/settings/flows/SettingsState.h"

namespace norvale {

// What the settings screen's glue (the screen, its sections, the update
// check and the quit question while a section loads or saves) needs of the
// application, and nothing more: the settings' own state, the launch's exit
// request and the termination it answers, the session it serves, the other
// features' state it reads before it opens, the owners it hands work to,
// and the few application steps it asks for. The composition root
// implements it over the application delegate.
//
// Main thread only. Callbacks that may outlive the settings owner capture
// weakPtr(), which turns null once the application is going away.
class SettingsEnvironment {
 public:
  virtual ~SettingsEnvironment() = default;

  // --- state the settings glue reads and writes ---
  virtual SettingsState& settings() = 0;
  virtual AccountState& account() = 0;
  virtual LaunchState& launch() = 0;
  virtual NoteState& note() = 0;
  virtual RecordingState& recording() = 0;
  virtual WindowState& windows() = 0;
  // --- state it only reads ---
  virtual const ChatState& chat() const = 0;
  virtual const FolderState& folders() const = 0;
  virtual const HomeState& home() const = 0;
  virtual const RecipeState& recipes() const = 0;
  virtual ShellScreen shellScreen() const = 0;
  virtual bool sessionUsable() const = 0;
  virtual bool modalSurfaceUp() const = 0;

  // --- the application's owners, services, quit and folder queue ---
  virtual AppOwners& owners() = 0;
  virtual AppServices& services() = 0;
  virtual TerminationController& termination() = 0;
  virtual FolderOperationArbiter& folderOperations() = 0;

  // --- application steps ---
  virtual void advanceShellContextEpoch() = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;

  virtual WeakPtr<SettingsEnvironment> weakPtr() const = 0;
};

}  // namespace norvale
