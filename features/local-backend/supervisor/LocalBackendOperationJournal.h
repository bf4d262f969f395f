#pragma once

#include <optional>

#include "base/async/Task.h"
#include "features/local-backend/records/LocalBackendOperationSnapshot.h"
#include "features/local-backend/records/LocalBackendReservation.h"
#include "features/local-backend/records/LocalBackendWorkDeadline.h"

namespace norvale {

class LocalBackendReservedOperation;

// The helper agent's durable record of start operations. Each call is bounded
// by its deadline; the supervisor checks its own deadlines again afterwards.
// Implemented by the agent (and by tests); called on the supervisor's executor.
class LocalBackendOperationJournal {
 public:
  virtual ~LocalBackendOperationJournal() = default;

  // The snapshot last recorded for the installation, or nothing.
  virtual Task<std::optional<LocalBackendOperationSnapshot>> load(
      LocalBackendWorkDeadline deadline) = 0;
  virtual Task<LocalBackendReservation> reserve(const LocalBackendReservedOperation& operation,
                                                LocalBackendWorkDeadline deadline) = 0;
  // Returning means the settled snapshot is durably recorded for the operation.
  virtual Task<void> record(const LocalBackendOperationSnapshot& snapshot,
                            const LocalBackendReservedOperation& operation,
                            LocalBackendWorkDeadline deadline) = 0;
};

}  // namespace norvale
