#pragma once

#include <memory>

#include "base/async/Task.h"
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

namespace norvale {

class LocalBackendAdmissionContext;
class LocalBackendSupervisor;

// What the helper agent supplies to open its installation: load and verify
// the descriptor, then open the supervisor with the agent's journal and
// driver. A missing or unacceptable descriptor is signalled with
// LocalBackendServiceAdmissionFailure, an installation that cannot be
// operated before any start intent with LocalBackendPreintentFailure.
// (The application's own LocalBackendServiceFactory, which makes controllers,
// is another interface.)
class LocalBackendAgentFactory {
 public:
  virtual ~LocalBackendAgentFactory() = default;

  virtual Task<LocalBackendVerifiedInstallation> loadInstallation(
      const LocalBackendAdmissionContext& admission) = 0;
  virtual Task<std::shared_ptr<LocalBackendSupervisor>> openSupervisor(
      const LocalBackendVerifiedInstallation& installation,
      const LocalBackendAdmissionContext& admission) = 0;
};

}  // namespace norvale
