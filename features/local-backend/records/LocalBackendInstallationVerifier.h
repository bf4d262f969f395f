#pragma once

#include "base/async/Task.h"

namespace norvale {

class LocalBackendDescriptor;

// Checks a decoded descriptor against the installation's files; it lives
// where those files can be read (the helper agent, a test). Refuses by
// throwing an error of its own.
class LocalBackendInstallationVerifier {
 public:
  virtual ~LocalBackendInstallationVerifier() = default;
  virtual Task<void> verify(const LocalBackendDescriptor& descriptor) = 0;
};

}  // namespace norvale
