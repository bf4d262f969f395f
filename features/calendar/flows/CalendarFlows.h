#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/calendar/flows/CalendarCommandFlows.h"
#include "features/calendar/flows/CalendarState.h"
#include "features/calendar/flows/ShellWindowActionPolicy.h"

namespace norvale {

// What the application lifecycle asks of the calendar, its reminders, the
// summary notifications and the menu-bar items. Main thread only; nothing is
// thrown.
class CalendarFlows {
 public:
  virtual ~CalendarFlows() = default;

  // The menu-bar item with the application's menu; `allowed` and `perform`
  // are the lifecycle's window action callbacks.
  virtual void installStatusItem(std::string version, std::function<bool(WindowAction)> allowed,
                                 std::function<void(WindowAction)> perform) = 0;
  virtual void removeStatusItems() = 0;
  // The menu-bar item is on screen now: it was installed and the desktop
  // has a host that shows it. Only then can a hidden main window be brought
  // back from outside the window.
  virtual bool statusItemShown() = 0;
  // What this desktop keeps from working, for the settings screen to say:
  // `sessionUnknown` once the desktop session was asked and never tells
  // whether it is active and unlocked (no logind), so reminders, the menu
  // text, summary notices and meeting offers never start; `noMenuBar` while
  // the installed menu-bar item has no host to show it.
  struct DesktopLimits {
    bool sessionUnknown = false;
    bool noMenuBar = false;
    bool operator==(const DesktopLimits&) const = default;
  };
  virtual DesktopLimits desktopLimits() = 0;
  virtual void closeRecordingPresentation() = 0;
  // Closes the reminders, the summary notifications and the calendar.
  virtual void closeAll() = 0;

  // The one-second poll's calendar steps.
  virtual void tickSummaryNotifications() = 0;
  // Shows the menu text for now, or removes the item when it may not refresh.
  virtual void updateCalendarMenu() = 0;
  virtual bool calendarMenuCanRefresh() = 0;
  virtual bool remindersEnabled() = 0;
  // The calendar's state: the desktop session's availability as the owner
  // follows it, which the poll and the meeting activity read.
  virtual const CalendarState& calendarState() const = 0;
  virtual void refreshCalendarIfDue() = 0;
  virtual void tickReminders(bool allowed) = 0;

  // Slot sources: none without their coordinators.
  virtual std::optional<nlohmann::json> calendarSnapshot() = 0;
  // A number that stands for calendarSnapshot() (the time zone apart): it
  // moves whenever the snapshot may have changed and is never reused, so a
  // publication ten times a second need not copy and compare a thousand
  // events to see that nothing changed. None: compare the snapshots.
  virtual std::optional<std::uint64_t> calendarSnapshotRevision() = 0;
  virtual std::optional<nlohmann::json> remindersSnapshot() = 0;
  // The same for remindersSnapshot(). None: compare the snapshots.
  virtual std::optional<std::uint64_t> remindersSnapshotRevision() = 0;
  // A meeting reminder is on screen.
  virtual bool reminderShown() = 0;
  virtual std::optional<nlohmann::json> summaryNotificationsSnapshot() = 0;
  // A session became active: builds and starts the calendar and reminders.
  virtual void loadCalendar() = 0;
  // The session ended: closes the reminders, the summary notifications, the
  // calendar item and the calendar.
  virtual void sessionEnded() = 0;
  // The user or workspace changed: closes the summary notifications, removes
  // the calendar item and forgets the menu receipt.
  virtual void identityChanged() = 0;

  // The shell page's calendar and summary-notification commands; null where
  // the calendar is not built.
  virtual CalendarCommandFlows* calendarCommands() = 0;
  // Starts following the desktop session's availability (once per run).
  virtual void installCalendarLifecycle() = 0;
  // Makes the session's summary-notification watcher when none exists.
  virtual void prepareSummaryNotifications() = 0;
  // Ends the summary notifications' settings operation and forgets their
  // permission reading (the settings screen was reset or opened).
  virtual void resetSummaryNotificationSettings() = 0;
  // A recording's summary job to watch, and a meeting whose summary is in
  // its note now.
  virtual void registerSummaryJob(const std::string& meeting, const std::string& job) = 0;
  virtual void cancelSummaryNotification(const std::string& meeting) = 0;
  // The recording's visible state ("IDLE" without a recording) may have
  // changed: the start-of-recording effects follow it.
  virtual void updateRecordingPresentation(const std::string& captureState) = 0;
};

}  // namespace norvale
