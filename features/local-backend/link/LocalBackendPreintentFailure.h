#pragma once

#include <exception>

#include "features/local-backend/records/LocalBackendErrorCode.h"
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

namespace norvale {

// The installation was verified but cannot be operated before any start
// intent is recorded: existing data or recovery is needed.
class LocalBackendPreintentFailure : public std::exception {
 public:
  // Throws LocalBackendCoreFailure(invalidState) for any other code.
  LocalBackendPreintentFailure(LocalBackendVerifiedInstallation installation,
                               LocalBackendErrorCode code);

  const LocalBackendVerifiedInstallation& installation() const { return installation_; }
  LocalBackendErrorCode code() const { return code_; }
  const char* what() const noexcept override { return "LocalBackendPreintentFailure"; }

 private:
  LocalBackendVerifiedInstallation installation_;
  LocalBackendErrorCode code_;
};

}  // namespace norvale
