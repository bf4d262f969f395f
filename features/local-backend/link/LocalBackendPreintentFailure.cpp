/*
 * Builds the failure only for the two codes it may carry.
 */
#include "features/local-backend/link/LocalBackendPreintentFailure.h"

#include "features/local-backend/records/LocalBackendCoreFailure.h"

namespace norvale {

LocalBackendPreintentFailure::LocalBackendPreintentFailure(
    LocalBackendVerifiedInstallation installation, LocalBackendErrorCode code)
    : installation_(std::move(installation)), code_(code) {
  // Throwing from the constructor means no object with another code can exist; the caller's
  // handler sees LocalBackendCoreFailure instead.
  if (code != LocalBackendErrorCode::existingDataRequired &&
      code != LocalBackendErrorCode::recoveryRequired)
    throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidState);
}

}  // namespace norvale
