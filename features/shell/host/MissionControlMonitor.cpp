/*
 * Turns repeated samples of the desktop's windows into reports of changes only. start() polls once
 * and then schedules ticks, each of which polls again, and stop() cancels them and closes an open
 * presentation. Since callbacks may re-enter or destroy the monitor, state is updated before a
 * callback runs and the callback is called through a copy.
 */
#include "features/shell/host/MissionControlMonitor.h"

#include <chrono>
#include <utility>

#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/check/Verify.h"

namespace norvale {

MissionControlMonitor::MissionControlMonitor(std::function<bool()> isWindowVisible,
                                             std::function<void(bool)> onPresentation,
                                             Sample sample, Schedule schedule)
    : sample_(std::move(sample)),
      isWindowVisible_(std::move(isWindowVisible)),
      onPresentation_(std::move(onPresentation)),
      schedule_(std::move(schedule)) {
  // onPresentation_ may be empty, as it is tested before each call; the other three are called
  // untested.
  VERIFY(sample_ && schedule_ && isWindowVisible_);
}

// Unlike stop(), this cancels the ticks without reporting the end of a presentation.
MissionControlMonitor::~MissionControlMonitor() {
  if (auto cancel = std::move(cancelTimer_)) cancel();
}

void MissionControlMonitor::start() {
  if (running_) return;
  running_ = true;
  std::uint64_t generation = ++generation_;
  WeakPtr<MissionControlMonitor> alive = weakFactory_.weakPtr();
  poll();
  // The first poll may have called back into stop(), start() or the destructor, so `alive` is
  // tested before any member is read.
  if (!alive || !running_ || generation_ != generation) return;
  cancelTimer_ = schedule_(kInterval, [alive, generation] {
    MissionControlMonitor* self = alive.get();
    if (!self || !self->running_ || self->generation_ != generation) return;
    self->poll();
  });
}

void MissionControlMonitor::stop() {
  running_ = false;
  ++generation_;
  if (auto cancel = std::move(cancelTimer_)) cancel();
  cancelTimer_ = nullptr;
  // Cleared before the callback, so a nested stop() reports nothing more.
  if (presented_) {
    presented_ = false;
    if (auto callback = onPresentation_) callback(false);
  }
}

void MissionControlMonitor::poll() {
  bool shown = false;
  if (isWindowVisible_()) {
    // No snapshot counts as not shown, which ends a presentation.
    if (auto snapshot = sample_()) {
      for (const auto& window : snapshot->windows)
        if (snapshot->dockPIDs.contains(window.ownerPID) && window.layer == kOverviewLayer) {
          shown = true;
          break;
        }
    }
  }
  if (shown == presented_) return;
  presented_ = shown;
  if (auto callback = onPresentation_) callback(shown);
}

MissionControlMonitor::Schedule MissionControlMonitor::executorSchedule(Executor& executor) {
  return [&executor](double interval, std::function<void()> callback) -> Cancel {
    // Held by the returned cancel only: dropping that ends the ticks too.
    struct Timer {
      Executor* executor;
      Nanoseconds interval;
      std::function<void()> callback;
      OneShotTimer next;
      void arm() {
        next.start(*executor, ClockKind::uptime, interval, [this] {
          // Arming comes before the callback, so a cancel made inside it also stops the next tick.
          arm();
          // A copy: the callback may drop the cancel, and with it this timer.
          auto run = callback;
          run();
        });
      }
    };
    auto timer = std::make_shared<Timer>();
    timer->executor = &executor;
    timer->interval =
        std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(interval));
    timer->callback = std::move(callback);
    timer->arm();
    return [timer] { timer->next.cancel(); };
  };
}

}  // namespace norvale
