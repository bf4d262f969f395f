/*
 * Runs the application's periodic work from one-shot timers that arm themselves again on each
 * firing. A firing first arms its successor, then does its work unless an alert is up. The shell's
 * wait follows the recording clock when one runs, and the poll runs as a spawned task because it
 * can suspend.
 */
#include "app/AppTimers.h"

#include <algorithm>
#include <optional>

#include "app/AppDelegate.h"
#include "base/async/MainLoopActivity.h"
#include "base/log/Log.h"
#include "features/home/rules/CurrentTimeZone.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ApplicationControl.h"
#include "platform/ui/MainWindow.h"

namespace norvale {

namespace {

// The poll's steps, each after checking that the delegate is still there.
Task<void> poll(WeakPtr<AppDelegate> weak) {
  if (weak.get() == nullptr) co_return;
  // A change of the host's time zone shows in the next search reset.
  refreshCurrentTimeZone();
  weak->owners().activity->updateMeetingActivityObservation();
  if (weak.get() == nullptr) co_return;
  weak->owners().calendar->tickSummaryNotifications();
  if (weak.get() == nullptr) co_return;
  weak->owners().calendar->updateCalendarMenu();
  if (weak.get() == nullptr) co_return;
  // The poll can suspend here, so the delegate is looked up again afterwards and no reference to
  // it or its owners is carried across.
  co_await weak->owners().notes->checkAccess();

  AppDelegate* self = weak.get();
  if (self == nullptr) co_return;
  CalendarFlows& calendar = *self->owners().calendar;
  const MainWindow* window = self->windows().window;
  // Refreshes for a user who can see the full list: the application is active and its window
  // neither hidden nor minimized.
  if (self->shellScreen() == ShellScreen::list &&
      self->owners().home->homeState().pages.view == HomeListView::all &&
      self->services().application.isActive() && window != nullptr && window->presence().visible &&
      !window->presence().minimized)
    calendar.refreshCalendarIfDue();
  if (weak.get() == nullptr) co_return;
  // Read once, so the refresh below and the reminder tick act on the same answer.
  const bool clear = calendar.calendarState().calendarAvailability.reminderAllowed();
  if ((calendar.remindersEnabled() || calendar.calendarMenuCanRefresh()) && clear)
    calendar.refreshCalendarIfDue();
  if (weak.get() == nullptr) co_return;
  calendar.tickReminders(clear);
}

}  // namespace

bool AppTimers::paused() const {
  return delegate_.services().alerts.presentingDepth() > 0;
}

void AppTimers::startAudioCleanup() {
  // A second start leaves a running timer alone and does not restart its wait.
  if (!audioCleanup_.isRunning()) armAudioCleanup();
}

void AppTimers::start() {
  if (!shell_.isRunning()) armShell();
  if (!poll_.isRunning()) armPoll();
}

void AppTimers::stop() {
  for (OneShotTimer* timer : {&shell_, &poll_, &audioCleanup_}) timer->cancel();
}

void AppTimers::shellTick() {
  try {
    // A running recording clock changes what the shell shows with time
    // alone; so may anything that ran since the last tick.
    if (activity_ != nullptr && activity_->quietSinceMark() && !recordingTurn()) {
      ++quietShellTicks_;
    } else {
      delegate_.publishShell(false);
    }
    // Runs on quiet ticks too, but is skipped for this tick if publishing throws.
    delegate_.owners().home->updateHomeChat();
  } catch (...) {
    log::caught(log::Domain::app, "publishing the shell state", std::current_exception());
  }
  // Marked last, after a failure as well, so the next tick looks for activity since this tick's
  // own work.
  if (activity_ != nullptr) activity_->mark();
}

void AppTimers::pollTick() {
  WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  delegate_.tasks().spawn(poll(weak), [](std::exception_ptr error) {
    log::caught(log::Domain::app, "polling", error);
  });
}

// A missing recording owner or a failed read counts as no running clock, which puts the shell back
// on its 100 ms interval.
std::optional<Nanoseconds> AppTimers::recordingTurn() const {
  try {
    if (const auto& recording = delegate_.owners().recording)
      return recording->recordingClockTurnsIn();
  } catch (...) {
    log::caught(log::Domain::app, "reading the recording clock", std::current_exception());
  }
  return std::nullopt;
}

Nanoseconds AppTimers::shellDelay() const {
  const std::optional<Nanoseconds> turn = recordingTurn();
  if (!turn) return kShellInterval;
  // A turn due in 400 ms gives a wait of 420 ms; one due in 3 s is capped to 1.02 s, and a
  // negative one still waits 20 ms.
  return std::clamp<Nanoseconds>(*turn, Nanoseconds(0), std::chrono::seconds(1)) + kClockTickMargin;
}

void AppTimers::armShell() {
  shell_.start(delegate_.services().main, ClockKind::uptime, shellDelay(), [this] {
    // Arming before the tick lets a stop() made during the tick cancel the next firing; arming
    // afterwards would undo it.
    armShell();
    if (!paused()) shellTick();
  });
}

void AppTimers::armPoll() {
  poll_.start(delegate_.services().main, ClockKind::uptime, kPollInterval, [this] {
    armPoll();
    if (!paused()) pollTick();
  });
}

void AppTimers::armAudioCleanup() {
  audioCleanup_.start(delegate_.services().main, ClockKind::uptime, kAudioCleanupInterval, [this] {
    armAudioCleanup();
    // A sweep skipped for an alert is not made up; the next chance is the following interval.
    if (paused()) return;
    try {
      delegate_.cleanExpiredAudio();
    } catch (...) {
      log::caught(log::Domain::app, "sweeping retained audio", std::current_exception());
    }
  });
}

}  // namespace norvale
