#pragma once

#include <cstdint>
#include <exception>

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "base/async/TaskScope.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountState.h"
#include "features/calendar/flows/CalendarState.h"
#include "features/chat/flows/ChatState.h"
#include "features/folders/flows/FolderState.h"
#include "features/home/flows/HomeState.h"
#include "features/meetings/flows/ActivityState.h"
#include "features/notes/flows/NoteState.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/recording/flows/RecordingState.h"
#include "features/settings/flows/SettingsState.h"

namespace norvale {

// What the meeting activity's glue needs of the application, and nothing
// more: the activity's own state, the note it enters and the recording
// intent it sets, the other features' state it reads before it starts or
// enters a meeting, the owners it hands work to, and the few application
// steps it asks for. The composition root implements it over the
// application delegate.
//
// Main thread only. Callbacks that may outlive the activity owner capture
// weakPtr(), which turns null once the application is going away.
class MeetingActivityEnvironment {
 public:
  virtual ~MeetingActivityEnvironment() = default;

  // --- state the activity glue reads and writes ---
  virtual ActivityState& activity() = 0;
  virtual NoteState& note() = 0;
  virtual RecordingState& recording() = 0;
  // --- state it only reads ---
  virtual const WindowState& windows() const = 0;
  virtual const AccountState& account() const = 0;
  virtual const LaunchState& launch() const = 0;
  virtual const SettingsState& settings() const = 0;
  virtual const HomeState& home() const = 0;
  virtual const ChatState& chat() const = 0;
  virtual const CalendarState& calendar() const = 0;
  virtual const FolderState& folders() const = 0;
  virtual const RecipeState& recipes() const = 0;
  virtual ShellScreen shellScreen() const = 0;
  virtual bool modalSurfaceUp() const = 0;
  virtual bool audioCaptureRequiresEnd() = 0;
  // The monotonic uptime in nanoseconds, the clock of the activity's
  // deadlines.
  virtual std::uint64_t activityNow() const = 0;

  // --- the application's owners, services and task scope ---
  virtual AppOwners& owners() = 0;
  virtual AppServices& services() = 0;
  virtual TaskScope& tasks() = 0;

  // --- application steps ---
  virtual void errorStatus(std::exception_ptr error) = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;

  virtual WeakPtr<MeetingActivityEnvironment> weakPtr() const = 0;
};

}  // namespace norvale
