#pragma once

#include <optional>
#include <string>

#include "features/local-backend/records/LocalBackendOperationSnapshot.h"
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

namespace norvale {

class LocalBackendAdmissionContext;

// One admitted start attempt: its installation, the application's operation
// id, a nonce new for every attempt, and its active (120 s) and whole
// (160 s) deadlines. The journal and the runtime driver build their
// snapshots with snapshot(). A value; any thread.
class LocalBackendReservedOperation {
 public:
  // invalidPayload for a malformed id or nonce or a negative, non-finite start.
  static LocalBackendReservedOperation make(LocalBackendVerifiedInstallation installation,
                                            std::string operationID, std::string nonce,
                                            double startedAt);
  // From a START admission: mismatch for another purpose or other budgets,
  // expired once its active end has passed.
  static LocalBackendReservedOperation make(LocalBackendVerifiedInstallation installation,
                                            std::string operationID, std::string nonce,
                                            const LocalBackendAdmissionContext& admission);

  // The snapshot of this attempt in `phase`; never IDLE. Throws
  // LocalBackendCoreFailure (invalidPayload, invalidState).
  LocalBackendOperationSnapshot snapshot(LocalBackendOperationPhase phase, LocalBackendStage stage,
                                         std::optional<LocalBackendErrorCode> errorCode,
                                         std::optional<std::string> runtimeID,
                                         bool cleanupConfirmed) const;

  const LocalBackendVerifiedInstallation& installation() const { return installation_; }
  const std::string& operationID() const { return operationID_; }
  const std::string& nonce() const { return nonce_; }
  double startedAt() const { return startedAt_; }
  double activeDeadline() const { return activeDeadline_; }
  double wholeDeadline() const { return wholeDeadline_; }

  bool operator==(const LocalBackendReservedOperation&) const = default;

 private:
  LocalBackendReservedOperation(LocalBackendVerifiedInstallation installation,
                                std::string operationID, std::string nonce, double startedAt);

  LocalBackendVerifiedInstallation installation_;
  std::string operationID_;
  std::string nonce_;
  double startedAt_;
  double activeDeadline_;
  double wholeDeadline_;
};

// A running start's report of the stage it reached.
struct LocalBackendRuntimeProgress {
  LocalBackendStage stage;
};

}  // namespace norvale
