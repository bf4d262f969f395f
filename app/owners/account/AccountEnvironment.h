#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "base/bridge/ShellScreen.h"
#include "features/account/flows/AccountState.h"
#include "features/chat/flows/ChatState.h"
#include "features/folders/flows/FolderState.h"
#include "features/home/flows/HomeState.h"
#include "features/meetings/flows/ActivityState.h"
#include "features/notes/flows/NoteState.h"

namespace norvale {

class APIClient;

// What the account glue (login, session adoption and restore, workspace
// resolution, sign-out, the guides) needs of the application, and nothing
// more: the account's own state, the session context it sets, the other
// features' state it clears when a session begins or ends, the owners it
// hands work to, and the few application steps it asks for. The
// composition root implements it over the application delegate.
//
// Main thread only; the account owner holds it for the run.
class AccountEnvironment {
 public:
  virtual ~AccountEnvironment() = default;

  // --- state the account glue reads and writes ---
  virtual AccountState& account() = 0;
  virtual NoteState& note() = 0;
  virtual WindowState& windows() = 0;
  virtual HomeState& home() = 0;
  virtual ChatState& chat() = 0;
  virtual ActivityState& activity() = 0;
  // --- state it only reads ---
  virtual const LaunchState& launch() const = 0;
  // The meeting whose sharing panel is open; none while none is.
  virtual std::optional<std::string> sharingMeetingID() const = 0;
  virtual const FolderState& folders() const = 0;

  // --- the application's owners and services ---
  virtual AppOwners& owners() = 0;
  virtual AppServices& services() = 0;

  // --- the session context; each change runs the account flows' handling ---
  virtual void setAPI(std::shared_ptr<APIClient> api) = 0;
  virtual void setUserID(std::string userID) = 0;
  virtual void setWorkspace(std::string workspace) = 0;

  // --- application steps ---
  virtual void setShellScreen(ShellScreen screen) = 0;
  virtual bool audioCaptureRequiresEnd() = 0;
  virtual void resetSearch() = 0;
  virtual void closeSearch() = 0;
  virtual void closeAuxiliaryPresentationOnly() = 0;
  virtual void advanceRequestGeneration() = 0;
  virtual void advanceShellContextEpoch() = 0;
  virtual void cleanExpiredAudio() = 0;
  // The retained-audio sweep stops while no session is signed in, and
  // starts over for a new client.
  virtual void suspendAudioCleanup() = 0;
  virtual void restartAudioCleanup() = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;
};

}  // namespace norvale
