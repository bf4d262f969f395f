#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/check/WeakPtr.h"
#include "features/calendar/flows/CalendarFlows.h"
#include "features/calendar/flows/CalendarPlatform.h"
#include "features/calendar/rules/CalendarReminder.h"
#include "features/calendar/rules/CalendarReminderHost.h"
#include "features/calendar/rules/CalendarReminderPanelHost.h"
#include "features/calendar/rules/CalendarReminderStore.h"
#include "features/calendar/rules/RecordingPresentationHost.h"
#include "features/session/rules/SignedInScope.h"

namespace norvale {

class APIClient;
class CalendarEnvironment;
class CalendarCoordinator;
class CalendarStatusItem;
class CalendarReminderCoordinator;
class CalendarReminderPanel;
class DesktopNotifications;
class MediaPlayers;
class RecordingPresentation;
class RecordingStatusItem;
class ReminderPanelView;
class SessionAvailability;
class StatusItemBar;
class SummaryNotificationCoordinator;
class SummaryNotificationDelivery;
class ZunkaStatusItem;

// The calendar of the signed-in session in the application: builds the
// calendar and reminder coordinators for an active session, binds them to
// its client, the browser, the reminder store and the floating panel, follows
// the desktop session's availability (sleep, screens, session, lock) in the
// calendar state, routes the shell page's calendar commands,
// watches the recording's summary jobs for summary-ready notifications, and
// runs the start-of-recording effects (pausing music players).
//
// Main thread only; one of the application's owners, it owns its environment,
// which the composition root binds to the application. Every closure it
// hands out holds it through a WeakPtr and checks that the session it was
// made for is still the application's. It also holds
// the three menu-bar items: the application's menu, the calendar text and
// the recording indicator.
class CalendarOwner final : public CalendarFlows,
                            public CalendarCommandFlows,
                            private CalendarReminderHost,
                            private CalendarReminderPanelHost,
                            private RecordingPresentationHost {
 public:
  // `platform` may be null: no panel, availability, notifications or players.
  CalendarOwner(std::unique_ptr<CalendarEnvironment> environment,
                std::shared_ptr<CalendarPlatform> platform);
  ~CalendarOwner() override;
  CalendarOwner(const CalendarOwner&) = delete;
  CalendarOwner& operator=(const CalendarOwner&) = delete;

  // CalendarFlows.
  void installStatusItem(std::string version, std::function<bool(WindowAction)> allowed,
                         std::function<void(WindowAction)> perform) override;
  void removeStatusItems() override;
  bool statusItemShown() override;
  DesktopLimits desktopLimits() override;
  void closeRecordingPresentation() override;
  void closeAll() override;
  void tickSummaryNotifications() override;
  void updateCalendarMenu() override;
  bool calendarMenuCanRefresh() override;
  bool remindersEnabled() override;
  void refreshCalendarIfDue() override;
  void tickReminders(bool allowed) override;
  std::optional<nlohmann::json> calendarSnapshot() override;
  std::optional<std::uint64_t> calendarSnapshotRevision() override;
  std::optional<nlohmann::json> remindersSnapshot() override;
  std::optional<std::uint64_t> remindersSnapshotRevision() override;
  bool reminderShown() override;
  std::optional<nlohmann::json> summaryNotificationsSnapshot() override;
  void loadCalendar() override;
  void sessionEnded() override;
  void identityChanged() override;
  CalendarCommandFlows* calendarCommands() override { return this; }
  void setSummaryNotifications(const EnabledPayload& payload) override;
  void checkSummaryNotificationPermission() override;
  void joinCalendarEvent(const IDPayload& payload) override;
  void openCalendarEvent(const IDPayload& payload) override;
  void connectCalendar() override;
  void setCalendarReminders(const CalendarRemindersPayload& payload) override;
  void refreshCalendarReminders() override;
  void addCalendarAccount() override;
  void reopenCalendarAuthorization() override;
  void refreshCalendar() override;
  void disconnectCalendar() override;
  void selectCalendarConnection(const IDPayload& payload) override;
  void selectCalendars(const SelectCalendarsPayload& payload) override;
  void installCalendarLifecycle() override;
  void prepareSummaryNotifications() override;
  void resetSummaryNotificationSettings() override;
  void registerSummaryJob(const std::string& meeting, const std::string& job) override;
  void cancelSummaryNotification(const std::string& meeting) override;
  void updateRecordingPresentation(const std::string& captureState) override;
  const CalendarState& calendarState() const override { return state_; }

  // One availability change ("sleep", "screen", "session", "lock").
  void setCalendarSuspended(std::string_view reason, bool suspended);
  void joinCalendarEvent(const std::string& id);
  // The summary notifications' switch (`enabled`) or permission check
  // (none), from the open settings only.
  void summaryNotificationSettings(std::optional<bool> enabled);
  bool calendarCommandsAct() const;
  void reminderAction(const std::string& id, bool join);

  CalendarCoordinator* calendarForTesting() const { return calendar_.get(); }
  CalendarReminderCoordinator* remindersForTesting() const { return reminders_.get(); }
  // What the reminders are told of this owner, as they see it.
  CalendarReminderHost& reminderHostForTesting() { return *this; }
  SummaryNotificationCoordinator* summariesForTesting() const { return summaries_.get(); }
  // The clock of the summary-notification watchers made from now on (none:
  // the continuous clock), so that a test of the real program can let a
  // watch's two minutes pass without waiting them out.
  void setSummaryNotificationClockForTesting(std::function<std::uint64_t()> now) {
    summaryClockForTesting_ = std::move(now);
  }
  // What the calendar's menu-bar item and the recording indicator would show.
  const std::optional<std::string>& calendarMenuTitleForTesting() const { return menuTitle_; }
  const std::optional<std::string>& recordingIndicatorForTesting() const { return indicator_; }

 private:
  // What a reminder button asks of the application; lives as long as the
  // retry or the question it started.
  class ReminderActionHost;

  struct MenuContext {
    std::shared_ptr<APIClient> client;
    SignedInScope scope;
    const CalendarCoordinator* flow = nullptr;
  };

  // CalendarReminderHost: the reminders of this session's calendar.
  const nlohmann::json& calendarSnapshot() const override;
  std::optional<std::uint64_t> calendarRevision() const override;
  CalendarReminderHost::Seen loadSeenReminders() override;
  void saveSeenReminders(const CalendarReminderHost::Seen& seen) override;
  bool adoptValidatedEvent(const nlohmann::json& event, const std::string& connector) override;
  bool presentReminder(const std::optional<CalendarReminder>& reminder) override;

  // CalendarReminderPanelHost: the reminder panel's buttons.
  std::string reminderTimeZone() const override;
  void joinReminderEvent(const std::string& event) override;
  void openReminderNote(const std::string& event) override;
  void reminderDismissed() override;

  bool homeListShown() const;
  bool sessionActiveOrRefreshing(const std::shared_ptr<APIClient>& client) const;
  // `flow` is the calendar now, and the application still has the client it
  // was built with.
  bool sameSession(const CalendarCoordinator* flow, const SignedInScope& scope) const;
  void showCalendarMenu();
  void showMenuTitle(std::optional<std::string> title);
  void showIndicator(std::optional<std::string> title);
  StatusItemBar* bar();
  void statusItemsChanged();
  void calendarChanged(const CalendarCoordinator* flow, const SignedInScope& scope);
  // Keeps the published spinner of a refresh back for its first moments.
  void followLoading();
  void openMeeting(const CalendarCoordinator* flow, const SignedInScope& scope,
                   const std::string& meeting);
  void markNavigation();
  void closeSession();
  void closeSummaryNotifications();
  RecordingPresentation& presentation();
  // What the presentation asks of the desktop; it goes before this owner.
  void presentIndicator(const std::optional<std::string>& title) override;
  void moveWindowAside() override;
  Task<bool> pauseMedia(std::shared_ptr<RecordingEffectToken> token) override;
  void presentationChanged() override;
  ReminderPanelView* panelView();
  SummaryNotificationDelivery* delivery();

  std::unique_ptr<CalendarEnvironment> environment_;
  // The desktop session's availability as this owner follows it; before the
  // parts below, which read it.
  CalendarState state_;
  std::shared_ptr<CalendarPlatform> platform_;
  CalendarReminderStore store_;
  std::unique_ptr<ReminderPanelView> panelView_;
  std::unique_ptr<CalendarReminderPanel> panel_;
  bool panelMade_ = false;
  std::unique_ptr<SessionAvailability> availability_;
  bool lifecycleInstalled_ = false;
  std::unique_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<SummaryNotificationDelivery> delivery_;
  bool deliveryMade_ = false;
  std::shared_ptr<MediaPlayers> players_;
  bool playersMade_ = false;
  std::unique_ptr<CalendarCoordinator> calendar_;
  std::unique_ptr<CalendarReminderCoordinator> reminders_;
  std::unique_ptr<SummaryNotificationCoordinator> summaries_;
  std::function<std::uint64_t()> summaryClockForTesting_;
  std::unique_ptr<RecordingPresentation> presentation_;
  std::optional<MenuContext> menuContext_;
  std::optional<std::int64_t> navigationEpoch_;
  std::optional<std::string> menuTitle_;
  std::optional<std::string> indicator_;
  // While the timer runs, the page is shown the calendar as it was before
  // the refresh began: the revision last published, not loading.
  std::uint64_t spinnerTimer_ = 0;
  std::optional<std::uint64_t> heldRevision_;
  std::optional<std::uint64_t> publishedRevision_;
  // The snapshot last handed out and the revision it was read at: while a
  // revision is held it is what that revision stands for.
  struct ShownSnapshot;
  std::unique_ptr<ShownSnapshot> shownSnapshot_;
  // The last snapshot was connected, loaded and without a message.
  bool quietConnected_ = false;
  std::unique_ptr<StatusItemBar> bar_;
  bool barMade_ = false;
  std::unique_ptr<ZunkaStatusItem> zunka_;
  std::unique_ptr<CalendarStatusItem> calendarItem_;
  std::unique_ptr<RecordingStatusItem> recordingItem_;
  WeakPtrFactory<CalendarReminderHost> reminderHostFactory_{this};
  WeakPtrFactory<CalendarReminderPanelHost> panelHostFactory_{this};
  WeakPtrFactory<CalendarOwner> weakFactory_{this};
};

}  // namespace norvale
