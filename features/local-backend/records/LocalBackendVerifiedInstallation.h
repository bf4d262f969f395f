#pragma once

#include <string_view>

#include "base/async/Task.h"
#include "features/local-backend/records/LocalBackendDescriptor.h"

namespace norvale {

class LocalBackendInstallationVerifier;

// A descriptor that decoded and passed an installation verifier. Exists only
// through admit(); a value; any thread.
class LocalBackendVerifiedInstallation {
 public:
  // Decodes (invalidDescriptor on any failure), then awaits the verifier,
  // whose own error passes unchanged.
  static Task<LocalBackendVerifiedInstallation> admit(std::string data,
                                                      LocalBackendInstallationVerifier& verifier);

  // A descriptor taken as verified, for tests of what uses an installation.
  static LocalBackendVerifiedInstallation acceptedForTesting(LocalBackendDescriptor descriptor) {
    return LocalBackendVerifiedInstallation(std::move(descriptor));
  }

  const LocalBackendDescriptor& descriptor() const { return descriptor_; }

  bool operator==(const LocalBackendVerifiedInstallation&) const = default;

 private:
  explicit LocalBackendVerifiedInstallation(LocalBackendDescriptor descriptor)
      : descriptor_(std::move(descriptor)) {}

  LocalBackendDescriptor descriptor_;
};

}  // namespace norvale
