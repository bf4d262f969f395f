#pragma once

#include <cstdint>
#include <optional>

#include "base/crypto/UUID.h"

namespace norvale {

// The client's record of the capture lease the service grants a running
// capture session: the version and heartbeat sequence the service last
// confirmed, the deadline on the lease clock, and the one heartbeat that may be
// in flight. Deadlines are computed from when a request was sent, never from
// when its reply arrived, so the client never believes in more lease than the
// service granted. A plain value, owned and mutated by the recording
// coordinator on the main thread. Grant and reply values come from the service
// and are checked here; a refused call changes nothing.
class CaptureLease {
 public:
  static constexpr std::uint64_t termNS = 60'000'000'000;
  static constexpr std::int64_t maximumSafeInteger = 9'007'199'254'740'991;  // 2^53 − 1

  struct PendingHeartbeat {
    crypto::UUID id;
    std::int64_t sequence;
    std::uint64_t sentNS;
  };

  // The lease granted by the reply to a request sent at startRequestSentNS and
  // received at receivedNS. Throws leaseExpired unless version > 0,
  // sequence ≥ 0 and the reply came back within the term it grants.
  CaptureLease(std::int64_t version, std::int64_t heartbeatSequence,
               std::uint64_t startRequestSentNS, std::uint64_t receivedNS);

  // Records a heartbeat about to be sent; returns the sequence to send.
  // invalidState while one is pending, at or after the deadline, or when the
  // sequence would pass 2^53 − 1.
  std::int64_t request(const crypto::UUID& id, std::uint64_t sentNS);
  // The service's reply to the pending heartbeat. leaseExpired (the heartbeat
  // stays pending) unless it names the pending id and sequence, carries a
  // greater version within 2^53 − 1, and arrived before the old deadline.
  void accept(const crypto::UUID& id, std::int64_t sequence, std::int64_t version,
              std::uint64_t receivedNS);
  // Forgets the pending heartbeat; never fails.
  void abandonRequest() noexcept { pending_.reset(); }

  std::int64_t version() const { return version_; }
  std::int64_t heartbeatSequence() const { return heartbeatSequence_; }
  std::uint64_t deadlineNS() const { return deadlineNS_; }
  const std::optional<PendingHeartbeat>& pending() const { return pending_; }

 private:
  std::int64_t version_;
  std::int64_t heartbeatSequence_;
  std::uint64_t deadlineNS_;
  std::optional<PendingHeartbeat> pending_;
};

}  // namespace norvale
