#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// What the application sends the helper agent: START or STATUS of one
// installation. Built only through make() or decode(), so an instance is
// always well formed; compared field by field. A value; any thread.
class LocalBackendRequest {
 public:
  enum class Action { start, status };

  static constexpr std::size_t rawLimit = 4096;

  // Throws LocalBackendCoreFailure(invalidPayload): ids must be lower-case
  // UUIDs; START needs an operation id and a digest, STATUS takes no digest.
  static LocalBackendRequest make(std::string requestID, std::string installationID, Action action,
                                  std::optional<std::string> operationID,
                                  std::optional<std::string> descriptorSHA256);
  // Strict reading of the request document (4096 bytes, exact key sets).
  // Throws LocalBackendCoreFailure, or the strict scanner's own failure.
  static LocalBackendRequest decode(std::string_view data);
  // Compact JSON, sorted keys; over 4096 bytes is invalidPayload.
  std::string encoded() const;

  const std::string& requestID() const { return requestID_; }
  const std::string& installationID() const { return installationID_; }
  Action action() const { return action_; }
  const std::optional<std::string>& operationID() const { return operationID_; }
  const std::optional<std::string>& descriptorSHA256() const { return descriptorSHA256_; }

  bool operator==(const LocalBackendRequest&) const = default;

 private:
  LocalBackendRequest() = default;

  std::string requestID_;
  std::string installationID_;
  Action action_ = Action::status;
  std::optional<std::string> operationID_;
  std::optional<std::string> descriptorSHA256_;
};

// "START", "STATUS".
std::string_view rawValue(LocalBackendRequest::Action action);
std::optional<LocalBackendRequest::Action> localBackendRequestAction(std::string_view raw);

}  // namespace norvale
