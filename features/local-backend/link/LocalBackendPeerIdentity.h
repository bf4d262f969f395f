#pragma once

#include <cstdint>
#include <optional>

namespace norvale {

// A process's effective user and login (audit) session; a valid identity
// always has a session above zero. A value; any thread.
class LocalBackendPeerIdentity {
 public:
  // Nothing for a session of zero or below.
  static std::optional<LocalBackendPeerIdentity> make(std::uint32_t uid, std::int32_t auditSession);
  // This process, through quorel_local_backend_identity; throws
  // LocalBackendServiceTrustFailure(identityUnavailable) when it cannot be
  // read (no login session recorded: containers, CI).
  static LocalBackendPeerIdentity current();

  std::uint32_t uid() const { return uid_; }
  std::int32_t auditSession() const { return auditSession_; }
  // Both equal and the given session above zero.
  bool admits(std::uint32_t uid, std::optional<std::uint32_t> auditSession) const;

  bool operator==(const LocalBackendPeerIdentity&) const = default;

 private:
  LocalBackendPeerIdentity(std::uint32_t uid, std::int32_t auditSession)
      : uid_(uid), auditSession_(auditSession) {}
  std::uint32_t uid_;
  std::int32_t auditSession_;
};

}  // namespace norvale
