/*
 * Builds one start attempt with its two deadlines and produces status snapshots for it. Both
 * make() functions end in the same private constructor, which derives the deadlines from the start
 * time; the one taking an admission first checks purpose and time left, then compares the derived
 * deadlines with the admission's own. snapshot() adds the attempt's ids and digest to the state
 * its caller passes in.
 */
#include "features/local-backend/records/LocalBackendReservedOperation.h"

#include <cmath>

#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"
#include "features/local-backend/records/LocalBackendAdmissionContext.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendValidation.h"

namespace norvale {

// Checks nothing itself, so callers must validate first. A start at 1000 gives an active deadline
// of 1120 and a whole deadline of 1160.
LocalBackendReservedOperation::LocalBackendReservedOperation(
    LocalBackendVerifiedInstallation installation, std::string operationID, std::string nonce,
    double startedAt)
    : installation_(std::move(installation)),
      operationID_(std::move(operationID)),
      nonce_(std::move(nonce)),
      startedAt_(startedAt),
      activeDeadline_(startedAt + 120),
      wholeDeadline_(startedAt + 160) {}

LocalBackendReservedOperation LocalBackendReservedOperation::make(
    LocalBackendVerifiedInstallation installation, std::string operationID, std::string nonce,
    double startedAt) {
  using V = LocalBackendValidation;
  // The finite test is needed because NaN and positive infinity both pass the comparison with
  // zero.
  if (!V::uuid(operationID) || !V::uuid(nonce) || !std::isfinite(startedAt) || startedAt < 0)
    throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidPayload);
  return LocalBackendReservedOperation(std::move(installation), std::move(operationID),
                                       std::move(nonce), startedAt);
}

LocalBackendReservedOperation LocalBackendReservedOperation::make(
    LocalBackendVerifiedInstallation installation, std::string operationID, std::string nonce,
    const LocalBackendAdmissionContext& admission) {
  using Budget = LocalBackendAdmissionBudgetFailure;
  // Purpose comes before time, so a STATUS admission is a mismatch even when it has also expired.
  if (admission.purpose() != LocalBackendAdmissionContext::Purpose::start)
    throw Budget(Budget::Kind::mismatch);
  const double reading = admission.clock().now();
  // The end itself counts as expired: with an active end of 1120, a reading of 1120 is refused.
  if (!std::isfinite(admission.activeUntil()) || !std::isfinite(reading) ||
      !(reading < admission.activeUntil()))
    throw Budget(Budget::Kind::expired);
  // The attempt starts at acceptance, not at the reading, so time already spent counts against it:
  // accepted at 1000 and made at 1050, it has 70 seconds of active time left.
  LocalBackendReservedOperation operation = make(std::move(installation), std::move(operationID),
                                                 std::move(nonce), admission.acceptedAt());
  // The comparison is exact, so the budgets in the constructor and those of the admission must
  // change together, or START admissions end in mismatch.
  if (operation.activeDeadline_ != admission.activeUntil() ||
      operation.wholeDeadline_ != admission.wholeUntil())
    throw Budget(Budget::Kind::mismatch);
  return operation;
}

LocalBackendOperationSnapshot LocalBackendReservedOperation::snapshot(
    LocalBackendOperationPhase phase, LocalBackendStage stage,
    std::optional<LocalBackendErrorCode> errorCode, std::optional<std::string> runtimeID,
    bool cleanupConfirmed) const {
  const LocalBackendDescriptor& descriptor = installation_.descriptor();
  using V = LocalBackendValidation;
  // Malformed ids are reported before the phase is looked at, so they give invalidPayload even for
  // IDLE.
  if (!V::uuid(descriptor.installationID()) || !V::uuid(operationID_) ||
      !V::hex(descriptor.sha256(), 64) || (runtimeID && !V::uuid(*runtimeID)))
    throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidPayload);
  // The record's own table with the operation always present; IDLE has no operation.
  if (phase == LocalBackendOperationPhase::idle)
    throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidState);
  return LocalBackendOperationSnapshot::make(descriptor.installationID(), descriptor.sha256(),
                                             operationID_, phase, stage, errorCode,
                                             std::move(runtimeID), cleanupConfirmed);
}

}  // namespace norvale
