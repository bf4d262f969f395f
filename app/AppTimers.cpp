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
  co_await weak->owners().notes->checkAccess();

  AppDelegate* self = weak.get();
  if (self == nullptr) co_return;
  CalendarFlows& calendar = *self->owners().calendar;
  const MainWindow* window = self->windows().window;
  if (self->shellScreen() == "LIST" && self->home().pages.view == "ALL" &&
      self->services().application.isActive() && window != nullptr && window->presence().visible &&
      !window->presence().minimized)
    calendar.refreshCalendarIfDue();
  if (weak.get() == nullptr) co_return;
  const bool clear = self->calendar().calendarAvailability.clear();
  if ((calendar.remindersEnabled() || calendar.calendarMenuCanRefresh()) && clear)
    calendar.refreshCalendarIfDue();
  if (weak.get() == nullptr) co_return;
  calendar.tickReminders(clear);
}

}  // namespace

AppTimers::~AppTimers() {
  stop();
}

bool AppTimers::paused() const {
  return delegate_.services().alerts.presentingDepth() > 0;
}

void AppTimers::startAudioCleanup() {
  if (audioCleanup_ == 0) armAudioCleanup();
}

void AppTimers::start() {
  if (shell_ == 0) armShell();
  if (poll_ == 0) armPoll();
}

void AppTimers::stop() {
  Executor& executor = delegate_.services().main;
  for (Executor::TimerID* timer : {&shell_, &poll_, &audioCleanup_}) {
    if (*timer != 0) executor.cancel(*timer);
    *timer = 0;
  }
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
    delegate_.owners().home->updateHomeChat();
  } catch (...) {
    log::caught(log::Domain::app, "publishing the shell state", std::current_exception());
  }
  if (activity_ != nullptr) activity_->mark();
}

void AppTimers::pollTick() {
  WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  delegate_.tasks().spawn(poll(weak), [](std::exception_ptr error) {
    log::caught(log::Domain::app, "polling", error);
  });
}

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
  return std::clamp<Nanoseconds>(*turn, Nanoseconds(0), std::chrono::seconds(1)) + kClockTickMargin;
}

void AppTimers::armShell() {
  WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  shell_ = delegate_.services().main.postAfter(ClockKind::uptime, shellDelay(), [weak] {
    AppDelegate* self = weak.get();
    if (self == nullptr) return;
    AppTimers& timers = self->timers();
    timers.shell_ = 0;
    timers.armShell();
    if (!timers.paused()) timers.shellTick();
  });
}

void AppTimers::armPoll() {
  WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  poll_ = delegate_.services().main.postAfter(ClockKind::uptime, kPollInterval, [weak] {
    AppDelegate* self = weak.get();
    if (self == nullptr) return;
    AppTimers& timers = self->timers();
    timers.poll_ = 0;
    timers.armPoll();
    if (!timers.paused()) timers.pollTick();
  });
}

void AppTimers::armAudioCleanup() {
  WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  audioCleanup_ =
      delegate_.services().main.postAfter(ClockKind::uptime, kAudioCleanupInterval, [weak] {
        AppDelegate* self = weak.get();
        if (self == nullptr) return;
        AppTimers& timers = self->timers();
        timers.audioCleanup_ = 0;
        timers.armAudioCleanup();
        if (timers.paused()) return;
        try {
          self->cleanExpiredAudio();
        } catch (...) {
          log::caught(log::Domain::app, "sweeping retained audio", std::current_exception());
        }
      });
}

}  // namespace norvale
