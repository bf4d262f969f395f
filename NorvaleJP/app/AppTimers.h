#pragma once

#include "core/async/Executor.h"

namespace norvale {

class AppDelegate;

// The application's three repeating timers on the main executor's uptime
// clock: every 0.1 s the shell publication and the home chat, every 1 s the
// poll (meeting activity, notifications, calendar, note access), every 60 s
// the retained-audio sweep. While a recording's clock runs, the shell tick
// comes instead just after each turn of the clock's second: everything else
// the shell shows is published where it changes, and the clock is all a
// recording changes with time alone, so ten ticks a second only rebuilt the
// same state. A tick that comes while an alert is up is skipped: the alert's
// nested loop must not re-enter a handler that is waiting for it. A tick
// never throws.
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
  ~AppTimers();
  AppTimers(const AppTimers&) = delete;
  AppTimers& operator=(const AppTimers&) = delete;

  void startAudioCleanup();
  // The shell timer, then the poll.
  void start();
  void stop();
  bool paused() const;
  bool running() const { return shell_ != 0 || poll_ != 0 || audioCleanup_ != 0; }

  // One tick of each, as its timer runs it (tests).
  void shellTick();
  void pollTick();

 private:
  void armShell();
  // The wait before the next shell tick.
  Nanoseconds shellDelay() const;
  void armPoll();
  void armAudioCleanup();

  AppDelegate& delegate_;
  Executor::TimerID shell_ = 0;
  Executor::TimerID poll_ = 0;
  Executor::TimerID audioCleanup_ = 0;
};

}  // namespace norvale
