#pragma once

#include <memory>

#include "features/local-backend/link/LocalBackendInstallationLoading.h"

namespace norvale {

class LocalBackendAgentFactory;

// Loads the installation through an agent factory within the admission's
// opening budget (expired before or after the load).
class LocalBackendFactoryInstallationLoader final : public LocalBackendInstallationLoading {
 public:
  explicit LocalBackendFactoryInstallationLoader(std::shared_ptr<LocalBackendAgentFactory> factory)
      : factory_(std::move(factory)) {}

  Task<LocalBackendVerifiedInstallation> installation(
      const LocalBackendAdmissionContext& admission) override;

 private:
  std::shared_ptr<LocalBackendAgentFactory> factory_;
};

}  // namespace norvale
