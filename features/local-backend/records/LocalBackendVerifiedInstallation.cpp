/*
 * Decodes before it verifies, so the verifier is handed only a descriptor that decoded, and
 * admit() builds the installation only after the verifier returns without throwing.
 */
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

#include "features/local-backend/records/LocalBackendInstallationVerifier.h"

namespace norvale {

Task<LocalBackendVerifiedInstallation> LocalBackendVerifiedInstallation::admit(
    std::string data, LocalBackendInstallationVerifier& verifier) {
  LocalBackendDescriptor descriptor = LocalBackendDescriptor::decode(data);
  co_await verifier.verify(descriptor);
  co_return LocalBackendVerifiedInstallation(std::move(descriptor));
}

}  // namespace norvale
