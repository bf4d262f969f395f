#pragma once

#include <functional>

#include "base/async/Task.h"
#include "features/local-backend/records/LocalBackendOperationSnapshot.h"
#include "features/local-backend/records/LocalBackendReservedOperation.h"
#include "features/local-backend/records/LocalBackendWorkDeadline.h"

namespace norvale {

// Starts and inspects the local server for the helper agent. Implemented by
// the agent (and by tests); called on the supervisor's executor.
class LocalBackendRuntimeDriver {
 public:
  // May be called from any thread, any number of times, while a run lasts.
  using Progress = std::function<void(LocalBackendRuntimeProgress)>;

  virtual ~LocalBackendRuntimeDriver() = default;

  // Runs the attempt and gives the snapshot it settled in (READY_OWNED,
  // UNKNOWN, UPDATE_REQUIRED, RECOVERY_REQUIRED or FAILED), built with the
  // attempt's snapshot(). No deadline: the supervisor bounds the attempt.
  virtual Task<LocalBackendOperationSnapshot> run(const LocalBackendReservedOperation& operation,
                                                  Progress progress) = 0;
  // The present snapshot of the operation's runtime.
  virtual Task<LocalBackendOperationSnapshot> observe(
      const LocalBackendReservedOperation& operation, LocalBackendWorkDeadline deadline) = 0;
};

}  // namespace norvale
