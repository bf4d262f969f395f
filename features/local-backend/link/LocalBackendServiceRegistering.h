#pragma once

#include "base/async/Task.h"
#include "features/local-backend/link/LocalBackendRegistrationState.h"

namespace norvale {

// Registers the helper agent as the user's launch agent and reads its state;
// what the controller needs of the service manager.
class LocalBackendServiceRegistering {
 public:
  virtual ~LocalBackendServiceRegistering() = default;
  // Never fails: anything unreadable is notFound.
  virtual Task<LocalBackendRegistrationState> state() = 0;
  // Registers, then reads the state again; the manager's own error passes unchanged.
  virtual Task<LocalBackendRegistrationState> registerService() = 0;
  // Opens where the user approves the agent (nothing to open on this desktop).
  virtual Task<void> openSettings() = 0;
};

}  // namespace norvale
