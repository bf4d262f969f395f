#pragma once

#include "app/lifecycle/TerminationRules.h"

namespace norvale {

// What the termination controller asks of the application it ends: the
// guard's answer, the teardown in its two steps, and the open questions.
// Main thread only; each call may re-enter the controller's request() and
// reply(), and none may destroy the controller.
class TerminationHost {
 public:
  virtual ~TerminationHost() = default;

  // Whether the application may end now, stays, or answers later.
  virtual TerminateReply shouldTerminate() = 0;
  // The orderly teardown, run once before the loop is left.
  virtual void willTerminate() = 0;
  virtual void leaveLoop() = 0;
  // Every open question takes its work-keeping answer.
  virtual void dismissModals() = 0;
};

}  // namespace norvale
