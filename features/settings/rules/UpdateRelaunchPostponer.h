#pragma once

#include <functional>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"

namespace norvale {

class Executor;

// Holds an update's relaunch back while a recording runs: the relaunch then
// waits, testing once a second on the uptime clock, and runs as soon as no
// recording is in progress. A new request replaces a waiting one; destroying
// the postponer drops a waiting relaunch without running it.
//
// Main thread only. The relaunch runs inside the waiting task: it may ask the
// application to quit but must not destroy the postponer synchronously.
class UpdateRelaunchPostponer {
 public:
  UpdateRelaunchPostponer(Executor& executor, std::function<bool()> isRecording);
  UpdateRelaunchPostponer(const UpdateRelaunchPostponer&) = delete;
  UpdateRelaunchPostponer& operator=(const UpdateRelaunchPostponer&) = delete;

  // False when the caller may relaunch now; true when `relaunch` was kept
  // for after the recording.
  bool postpone(std::function<void()> relaunch);
  bool waiting() const { return waiting_; }

 private:
  Task<void> waitThenRelaunch(std::function<void()> relaunch);

  std::function<bool()> isRecording_;
  TaskHandle pending_;
  bool waiting_ = false;
  // Last: destroying it cancels a waiting relaunch.
  TaskScope scope_;
};

}  // namespace norvale
