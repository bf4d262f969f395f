#pragma once

#include <memory>

#include "features/calendar/flows/ShellWindowActionPolicy.h"
#include "features/recording/spool/owned/AudioSpoolFactory.h"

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
  // The sweep stops, its sweeper closed, until restartAudioCleanup (no
  // session to sweep for, or the application ends).
  void suspendAudioCleanup();
  // The sweeper made for the previous client closes; the next sweep makes
  // one for the session now current.
  void restartAudioCleanup();
  bool audioCleanupSuspended() const { return audioCleanupSuspended_; }
  // Tests stand a sweeper in for the one the first sweep would make.
  void adoptAudioSweeperForTesting(std::unique_ptr<AudioSweeper> sweeper) {
    audioSweeper_ = std::move(sweeper);
  }
  bool holdsAudioSweeperForTesting() const { return audioSweeper_ != nullptr; }
  // The status item's two callbacks.
  bool statusItemAllowed(WindowAction action);
  void performStatusItemAction(WindowAction action);

 private:
  void buildFixtureSession(const struct LaunchInputs& inputs);
  void decideFirstScreen();

  AppDelegate& delegate_;
  bool ran_ = false;
  // The sweeper of the session's expired retained audio, made by the first
  // sweep with a usable session; while suspended it is neither made nor run.
  std::unique_ptr<AudioSweeper> audioSweeper_;
  bool audioCleanupSuspended_ = false;
};

}  // namespace norvale
