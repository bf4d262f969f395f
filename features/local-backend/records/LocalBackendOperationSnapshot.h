#pragma once

#include <optional>
#include <string>

#include "features/local-backend/records/LocalBackendErrorCode.h"
#include "features/local-backend/records/LocalBackendOperationPhase.h"
#include "features/local-backend/records/LocalBackendStage.h"

namespace norvale {

// What the helper agent reports of its one start operation. make() checks
// the identifiers (invalidPayload) and then the phase table (invalidState),
// so every instance is consistent. A value; any thread.
class LocalBackendOperationSnapshot {
 public:
  static LocalBackendOperationSnapshot make(
      std::string installationID, std::string descriptorSHA256,
      std::optional<std::string> operationID, LocalBackendOperationPhase phase,
      LocalBackendStage stage, std::optional<LocalBackendErrorCode> errorCode,
      std::optional<std::string> runtimeID, bool cleanupConfirmed);

  const std::string& installationID() const { return installationID_; }
  const std::string& descriptorSHA256() const { return descriptorSHA256_; }
  const std::optional<std::string>& operationID() const { return operationID_; }
  LocalBackendOperationPhase phase() const { return phase_; }
  LocalBackendStage stage() const { return stage_; }
  const std::optional<LocalBackendErrorCode>& errorCode() const { return errorCode_; }
  const std::optional<std::string>& runtimeID() const { return runtimeID_; }
  bool cleanupConfirmed() const { return cleanupConfirmed_; }

  // IDLE, or FAILED with cleanup confirmed and no runtime.
  bool allowsNewStart() const;
  // An operation whose start ended and was cleaned up: FAILED, or
  // UPDATE_REQUIRED / RECOVERY_REQUIRED with their own codes.
  bool hasSettledReceipt() const;

  bool operator==(const LocalBackendOperationSnapshot&) const = default;

 private:
  LocalBackendOperationSnapshot() = default;

  std::string installationID_;
  std::string descriptorSHA256_;
  std::optional<std::string> operationID_;
  LocalBackendOperationPhase phase_ = LocalBackendOperationPhase::idle;
  LocalBackendStage stage_ = LocalBackendStage::service;
  std::optional<LocalBackendErrorCode> errorCode_;
  std::optional<std::string> runtimeID_;
  bool cleanupConfirmed_ = true;
};

}  // namespace norvale
