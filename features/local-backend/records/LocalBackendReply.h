#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "features/local-backend/records/LocalBackendErrorCode.h"
#include "features/local-backend/records/LocalBackendJournalAdmissionRejection.h"
#include "features/local-backend/records/LocalBackendOperationSnapshot.h"

namespace norvale {

// What the helper agent answers: the snapshot of an admitted request, or one
// of the two admission failures. Always ten keys on the wire. A value; any thread.
class LocalBackendReply {
 public:
  struct Operation {
    std::string requestID;
    LocalBackendOperationSnapshot snapshot;
    bool operator==(const Operation&) const = default;
  };
  struct DescriptorAdmissionFailed {
    std::string requestID;
    LocalBackendErrorCode code;
    bool operator==(const DescriptorAdmissionFailed&) const = default;
  };
  using JournalAdmissionFailed = LocalBackendJournalAdmissionRejection;
  using Case = std::variant<Operation, DescriptorAdmissionFailed, JournalAdmissionFailed>;

  static constexpr std::size_t rawLimit = 8192;

  static LocalBackendReply operation(std::string requestID, LocalBackendOperationSnapshot snapshot);
  static LocalBackendReply descriptorAdmissionFailed(std::string requestID,
                                                     LocalBackendErrorCode code);
  static LocalBackendReply journalAdmissionFailed(LocalBackendJournalAdmissionRejection rejection);

  // Strict reading (8192 bytes, exact key sets, the phase table): throws
  // LocalBackendCoreFailure or the scanner's own failure.
  static LocalBackendReply decode(std::string_view data);
  // invalidPayload for a malformed request id or descriptor-failure code, or
  // a result over 8192 bytes.
  std::string encoded() const;

  const Case& value() const { return value_; }
  const std::string& requestID() const;
  const Operation* asOperation() const { return std::get_if<Operation>(&value_); }

  bool operator==(const LocalBackendReply&) const = default;

 private:
  explicit LocalBackendReply(Case value) : value_(std::move(value)) {}

  Case value_;
};

}  // namespace norvale
