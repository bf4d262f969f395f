#pragma once

#include <cstdint>
#include <memory>

#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "base/files/LaunchEnvironment.h"
#include "features/account/flows/AccountState.h"
#include "features/calendar/flows/CalendarState.h"
#include "features/home/flows/HomeState.h"
#include "features/notes/flows/NoteState.h"
#include "features/settings/flows/SettingsState.h"

namespace norvale {

class BrowserOpener;
class Executor;
class HomeFlows;
class MainWindow;
class MeetingActivityFlows;
class NoteDocumentFlows;
class RecipeFlows;
class SettingsFlows;
class UserDefaults;
struct CalendarPlatform;

// What the calendar glue needs of the application, and nothing more: the
// calendar's own state, the session it serves, the screens it checks
// before it navigates, the note it opens a meeting into, the owners it
// hands work to, and the shell context and publication. The composition
// root implements it over the application delegate.
//
// Main thread only. Callbacks that may outlive the calendar owner capture
// weakPtr(), which turns null once the application is going away.
class CalendarEnvironment {
 public:
  virtual ~CalendarEnvironment() = default;

  // --- state the calendar glue reads and writes ---
  virtual CalendarState& calendar() = 0;
  virtual NoteState& note() = 0;
  // --- state it only reads ---
  virtual const AccountState& account() const = 0;
  virtual const SettingsState& settings() const = 0;
  virtual const HomeState& home() const = 0;
  virtual ShellScreen shellScreen() const = 0;
  // The application's teardown began; it never ends.
  virtual bool terminating() const = 0;
  // The shell context's epoch, which a navigation marks and checks again.
  virtual std::int64_t shellContextEpoch() const = 0;
  // The main window (none before it is made), and whether its shell page
  // exists with a working renderer.
  virtual MainWindow* mainWindow() const = 0;
  virtual bool shellOperational() const = 0;

  // --- the owners it hands work to, and the services it uses ---
  virtual HomeFlows& homeFlows() = 0;
  virtual std::shared_ptr<NoteDocumentFlows> noteDocuments() = 0;
  virtual SettingsFlows& settingsFlows() = 0;
  virtual MeetingActivityFlows& meetingActivity() = 0;
  virtual RecipeFlows& recipeFlows() = 0;
  // The main thread's executor.
  virtual Executor& mainExecutor() = 0;
  // The process environment the reminder store finds its folder by.
  virtual const LaunchEnvironment& launchEnvironment() const = 0;
  // Opens a meeting's link in the browser.
  virtual BrowserOpener& browser() = 0;
  // The application's preferences.
  virtual UserDefaults& userDefaults() = 0;
  // The platform's calendar; none where it has no calendar.
  virtual std::shared_ptr<CalendarPlatform> calendarPlatform() = 0;

  // --- application steps ---
  virtual void refreshShellContext() = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;

  virtual WeakPtr<CalendarEnvironment> weakPtr() const = 0;
};

}  // namespace norvale
