#pragma once

#include "base/async/Clock.h"
#include "base/async/Executor.h"

namespace norvale {

// Owns at most one pending timer on an executor: start() arms it (replacing
// one still pending), cancel() and the destructor disarm it, so an owner that
// holds its timers as members can never be called back after it is gone and
// never has to remember a timer id to cancel by hand.
//
// Executor-thread only: start, cancel and destroy it on the thread whose
// executor runs the job (a cancel there is final). Neither copyable nor
// movable: the pending job refers to this handle to mark it idle before it
// runs. The job may restart or destroy the handle's owner.
class OneShotTimer {
 public:
  OneShotTimer() = default;
  ~OneShotTimer() { cancel(); }
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  void start(Executor& executor, ClockKind clock, Nanoseconds delay, Executor::Job job);
  void cancel();
  bool isRunning() const { return timer_ != 0; }

 private:
  Executor* executor_ = nullptr;
  Executor::TimerID timer_ = 0;
};

}  // namespace norvale
