#pragma once

#include <string>

#include "features/local-backend/records/LocalBackendErrorCode.h"

namespace norvale {

class LocalBackendRequest;
class LocalBackendVerifiedInstallation;

// The agent's refusal to admit a request because of what its operation
// journal holds: existing data needed, or recovery needed. A value; any thread.
class LocalBackendJournalAdmissionRejection {
 public:
  // contextMismatch when the request names another installation or digest;
  // invalidPayload for a malformed id or another code.
  static LocalBackendJournalAdmissionRejection make(
      const LocalBackendRequest& request, const LocalBackendVerifiedInstallation& installation,
      LocalBackendErrorCode code);
  // For the reply decoder: the fields as read (already validated there).
  static LocalBackendJournalAdmissionRejection fromFields(std::string requestID,
                                                          std::string installationID,
                                                          std::string descriptorSHA256,
                                                          LocalBackendErrorCode code);

  const std::string& requestID() const { return requestID_; }
  const std::string& installationID() const { return installationID_; }
  const std::string& descriptorSHA256() const { return descriptorSHA256_; }
  LocalBackendErrorCode code() const { return code_; }

  bool operator==(const LocalBackendJournalAdmissionRejection&) const = default;

 private:
  LocalBackendJournalAdmissionRejection() = default;

  std::string requestID_;
  std::string installationID_;
  std::string descriptorSHA256_;
  LocalBackendErrorCode code_ = LocalBackendErrorCode::recoveryRequired;
};

}  // namespace norvale
