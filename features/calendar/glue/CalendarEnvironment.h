#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/bridge/HomeListView.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "base/files/LaunchEnvironment.h"
#include "features/calendar/rules/RecordingPreferences.h"
#include "features/session/rules/SignedInScope.h"

namespace norvale {

class APIClient;
class BrowserOpener;
class Executor;
class MainWindow;
class CalendarPlatform;

// What the calendar glue needs of the application, and nothing more: the
// session it serves, the screens it checks before it navigates, the local
// preferences it reads, the steps it asks of the features it hands work to
// (notes, home, recipes, meetings, settings), and the shell context and
// publication. Every other feature is reached
// through a member here, never by its headers: the calendar sits below the
// features that show it. The composition root implements it over the
// application delegate.
//
// Main thread only. Callbacks that may outlive the calendar owner capture
// weakPtr(), which turns null once the application is going away.
class CalendarEnvironment {
 public:
  virtual ~CalendarEnvironment() = default;

  // --- the signed-in session ---
  // The account's client (none while signed out), its workspace and user
  // ("" while unknown).
  virtual std::shared_ptr<APIClient> client() const = 0;
  virtual std::string workspace() const = 0;
  virtual std::string userID() const = 0;
  // The scope the account is signed in to now, and the checks that tell
  // later whether work captured under one still counts: the same sign-in,
  // the same client and workspace, the same client.
  virtual SignedInScope signedInScope() const = 0;
  virtual bool stillSignedInAs(const SignedInScope& scope) const = 0;
  virtual bool stillInWorkspace(const SignedInScope& scope) const = 0;
  virtual bool stillOnClient(const SignedInScope& scope) const = 0;

  // --- the screens it checks before it acts ---
  virtual ShellScreen shellScreen() const = 0;
  // The home list's view (the whole list shows the calendar card).
  virtual HomeListView listView() const = 0;
  virtual bool settingsOpen() const = 0;
  // The open settings' session: a settings operation counts only in the
  // session it started in.
  virtual std::string settingsSessionID() const = 0;
  // A note folder or trash operation is opening or open over the home list.
  virtual bool noteFolderOrTrashActionOpen() = 0;
  // The application's teardown began; it never ends.
  virtual bool terminating() const = 0;
  // The shell context's epoch, which a navigation marks and checks again.
  virtual std::int64_t shellContextEpoch() const = 0;
  // The main window (none before it is made), and whether its shell page
  // exists with a working renderer.
  virtual MainWindow* mainWindow() const = 0;
  virtual bool shellOperational() const = 0;

  // --- the local preferences it reads and keeps ---
  virtual bool summaryNotificationsEnabled() const = 0;
  // Stores the summary notifications' switch; false when the store did not
  // keep it.
  virtual bool saveSummaryNotifications(bool enabled) = 0;
  virtual bool calendarMenuDisplayed() const = 0;
  virtual RecordingPreferences recordingPreferences() const = 0;

  // --- what it asks of the features it hands work to ---
  // The selected notes' chat holds navigations back; it takes `navigation`
  // to run once it lets go (false: it holds nothing and took nothing).
  virtual bool selectedChatOwnsNavigation() = 0;
  virtual bool deferSelectedChatNavigation(std::function<void()> navigation) = 0;
  // The template editor takes `navigation` to run once it is left (false:
  // nothing to leave).
  virtual bool deferTemplateNavigation(std::function<void()> navigation) = 0;
  virtual void goHome() = 0;
  // The open note's changes may be left (the user is asked when they would
  // be lost).
  virtual bool confirmNoteDiscard() = 0;
  // Opens the raw note of `meeting` as the note screen's meeting input would.
  virtual void openMeetingNote(const std::string& meeting) = 0;
  virtual void openCalendarSettings() = 0;
  // A reminder took the window's top right corner: a meeting offer there goes.
  virtual void activityReminderShown() = 0;
  // The desktop session's availability changed: meeting observation stops
  // until the next poll finds the session eligible again.
  virtual void activityAvailabilityChanged() = 0;

  // --- the services it uses ---
  // The main thread's executor.
  virtual Executor& mainExecutor() = 0;
  // The process environment the reminder store finds its folder by.
  virtual const LaunchEnvironment& launchEnvironment() const = 0;
  // Opens a meeting's link in the browser.
  virtual BrowserOpener& browser() = 0;
  // The platform's calendar; none where it has no calendar.
  virtual std::shared_ptr<CalendarPlatform> calendarPlatform() = 0;
  // The identifier of the host's current time zone.
  virtual std::string timeZoneID() const = 0;

  // --- application steps ---
  virtual void refreshShellContext() = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;

  virtual WeakPtr<CalendarEnvironment> weakPtr() const = 0;
};

}  // namespace norvale
