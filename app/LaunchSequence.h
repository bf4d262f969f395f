#pragma once

#include "features/calendar/flows/ShellWindowActionPolicy.h"

namespace norvale {

class AppDelegate;

// The launch: brings the application to life once, in a fixed order (icon,
// self-test, audio sweep, environment, fixture session, editor, launch
// configuration, window, status item, menu, updater, session observation,
// window shown, first screen state, first publication, shell page, timers),
// and the retained-audio sweep it schedules.
//
// Main thread only; never throws.
class LaunchSequence {
 public:
  explicit LaunchSequence(AppDelegate& delegate) : delegate_(delegate) {}

  void run();
  void cleanExpiredAudio();
  // The status item's two callbacks.
  bool statusItemAllowed(WindowAction action);
  void performStatusItemAction(WindowAction action);

 private:
  void buildFixtureSession(const struct LaunchInputs& inputs);
  void decideFirstScreen();

  AppDelegate& delegate_;
  bool ran_ = false;
};

}  // namespace norvale
