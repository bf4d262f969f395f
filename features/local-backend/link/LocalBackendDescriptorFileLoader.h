#pragma once

#include <memory>
#include <string>

#include "features/local-backend/link/LocalBackendInstallationLoading.h"

namespace norvale {

class LocalBackendInstallationVerifier;

// Reads the installation descriptor shipped with the application (the file
// LocalBackendDescriptorLocation names under the resources folder), decodes
// it and has it verified, within the admission's opening budget. A missing
// file is LocalBackendServiceAdmissionFailure(descriptorRequired); a file
// over the descriptor's size limit or one that does not decode is
// LocalBackendCoreFailure(invalidDescriptor). Nothing of a refused file is kept.
class LocalBackendDescriptorFileLoader final : public LocalBackendInstallationLoading {
 public:
  LocalBackendDescriptorFileLoader(std::string path,
                                   std::shared_ptr<LocalBackendInstallationVerifier> verifier)
      : path_(std::move(path)), verifier_(std::move(verifier)) {}

  Task<LocalBackendVerifiedInstallation> installation(
      const LocalBackendAdmissionContext& admission) override;

 private:
  std::string path_;
  std::shared_ptr<LocalBackendInstallationVerifier> verifier_;
};

}  // namespace norvale
