/*
 * Validates and stores the state of one start operation, then answers two questions about it.
 * make() is the gate: identifiers first, then the phase table in consistent(). The two queries
 * lean on what that table has already ruled out.
 */
#include "features/local-backend/records/LocalBackendOperationSnapshot.h"

#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendValidation.h"

namespace norvale {

namespace {
using Phase = LocalBackendOperationPhase;

// Gives the combinations each phase allows. For example, readyOwned with an operation, a runtime,
// no error and cleanup unconfirmed passes; drop the runtime and it fails.
bool consistent(Phase phase, bool hasOperation, bool hasRuntime,
                const std::optional<LocalBackendErrorCode>& error, bool cleanupConfirmed) {
  switch (phase) {
    case Phase::idle:
      return !hasOperation && !hasRuntime && !error && cleanupConfirmed;
    // The error and the runtime are left open while starting.
    case Phase::starting:
      return hasOperation && !cleanupConfirmed;
    case Phase::readyOwned:
      return hasOperation && hasRuntime && !error && !cleanupConfirmed;
    case Phase::unknown:
      return hasOperation && error == LocalBackendErrorCode::startUnknown && !cleanupConfirmed;
    case Phase::updateRequired:
    case Phase::recoveryRequired:
    case Phase::failed:
      // Any code will do in these three phases, with or without an operation or runtime, so
      // hasSettledReceipt() has to test those itself.
      return error.has_value();
  }
  return false;
}
}  // namespace

LocalBackendOperationSnapshot LocalBackendOperationSnapshot::make(
    std::string installationID, std::string descriptorSHA256,
    std::optional<std::string> operationID, LocalBackendOperationPhase phase,
    LocalBackendStage stage, std::optional<LocalBackendErrorCode> errorCode,
    std::optional<std::string> runtimeID, bool cleanupConfirmed) {
  using V = LocalBackendValidation;
  // Absent optional identifiers pass; present ones must be UUIDs.
  if (!V::uuid(installationID) || !V::hex(descriptorSHA256, 64) ||
      (operationID && !V::uuid(*operationID)) || (runtimeID && !V::uuid(*runtimeID)))
    throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidPayload);
  if (!consistent(phase, operationID.has_value(), runtimeID.has_value(), errorCode,
                  cleanupConfirmed))
    throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidState);
  LocalBackendOperationSnapshot snapshot;
  snapshot.installationID_ = std::move(installationID);
  snapshot.descriptorSHA256_ = std::move(descriptorSHA256);
  snapshot.operationID_ = std::move(operationID);
  snapshot.phase_ = phase;
  snapshot.stage_ = stage;
  snapshot.errorCode_ = errorCode;
  snapshot.runtimeID_ = std::move(runtimeID);
  snapshot.cleanupConfirmed_ = cleanupConfirmed;
  return snapshot;
}

// Idle needs no further test, because make() admits it only with cleanup confirmed and no runtime.
bool LocalBackendOperationSnapshot::allowsNewStart() const {
  return phase_ == Phase::idle || (phase_ == Phase::failed && cleanupConfirmed_ && !runtimeID_);
}

bool LocalBackendOperationSnapshot::hasSettledReceipt() const {
  if (!operationID_ || runtimeID_ || !cleanupConfirmed_) return false;
  // A failed phase settles with any code; updateRequired carrying startFailed is a valid snapshot
  // but not a settled one.
  return phase_ == Phase::failed ||
         (phase_ == Phase::updateRequired && errorCode_ == LocalBackendErrorCode::updateRequired) ||
         (phase_ == Phase::recoveryRequired &&
          errorCode_ == LocalBackendErrorCode::recoveryRequired);
}

}  // namespace norvale
