#pragma once

#include "base/async/Task.h"
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

namespace norvale {

class LocalBackendAdmissionContext;

// Reads the verified installation under an admission's budget (the
// controller's environment loader).
class LocalBackendInstallationLoading {
 public:
  virtual ~LocalBackendInstallationLoading() = default;
  virtual Task<LocalBackendVerifiedInstallation> installation(
      const LocalBackendAdmissionContext& admission) = 0;
};

}  // namespace norvale
