#pragma once

#include <cstdint>
#include <optional>

#include "base/async/OneShotTimer.h"

namespace norvale {

class AppDelegate;
class MainLoopActivity;

// The application's three repeating timers on the main executor's uptime
// clock: every 0.1 s the shell publication and the home chat, every 1 s the
// poll (meeting activity, notifications, calendar, note access), every 60 s
// the retained-audio sweep. While a recording's clock runs, the shell tick
// comes instead just after each turn of the clock's second: everything else
// the shell shows is published where it changes, and the clock is all a
// recording changes with time alone, so ten ticks a second only rebuilt the
// same state. Given the main loop's activity, a shell tick that finds the
// loop quiet since the last one only keeps the home chat in step: nothing
// ran that could have changed what the shell shows (the poll's own run,
// once a second, is activity, so values that move with time alone are
// rebuilt at least that often). A tick that comes while an alert is up is
// skipped: the alert's nested loop must not re-enter a handler that is
// waiting for it. A tick never throws.
//
// Main thread only.
class AppTimers {
 public:
  static constexpr Nanoseconds kShellInterval = std::chrono::milliseconds(100);
  // How long after the recording clock's turn its tick comes.
  static constexpr Nanoseconds kClockTickMargin = std::chrono::milliseconds(20);
  static constexpr Nanoseconds kPollInterval = std::chrono::seconds(1);
  static constexpr Nanoseconds kAudioCleanupInterval = std::chrono::seconds(60);

  explicit AppTimers(AppDelegate& delegate) : delegate_(delegate) {}
  AppTimers(const AppTimers&) = delete;
  AppTimers& operator=(const AppTimers&) = delete;

  // Where a shell tick learns whether anything ran since the last one;
  // none (the default): every tick publishes. Outlives the timers.
  void setMainLoopActivity(MainLoopActivity* activity) { activity_ = activity; }

  void startAudioCleanup();
  // The shell timer, then the poll.
  void start();
  void stop();
  bool paused() const;
  bool running() const {
    return shell_.isRunning() || poll_.isRunning() || audioCleanup_.isRunning();
  }

  // One tick of each, as its timer runs it (tests).
  void shellTick();
  // How many shell ticks published nothing because the loop was quiet.
  std::uint64_t quietShellTicks() const { return quietShellTicks_; }
  void pollTick();

 private:
  void armShell();
  // When the running recording clock turns next; none while none runs.
  std::optional<Nanoseconds> recordingTurn() const;
  // The wait before the next shell tick.
  Nanoseconds shellDelay() const;
  void armPoll();
  void armAudioCleanup();

  AppDelegate& delegate_;
  MainLoopActivity* activity_ = nullptr;
  std::uint64_t quietShellTicks_ = 0;
  OneShotTimer shell_;
  OneShotTimer poll_;
  OneShotTimer audioCleanup_;
};

}  // namespace norvale
