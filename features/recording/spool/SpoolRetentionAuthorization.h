#pragma once

#include <cstdint>

#include "base/crypto/UUID.h"

namespace norvale {

// The service's permission to keep one session's audio on this machine, with
// its deadline on the trusted spool clock. Wall-clock times are seconds since
// 2001-01-01T00:00:00Z, the unit of the spool's manifest; only their
// difference (the remaining lease in the service's own time) sets the
// deadline, so the local wall clock plays no part. An immutable value; any
// thread.
class SpoolRetentionAuthorization {
 public:
  static constexpr double maximumLease = 604860;           // seven days and a minute
  static constexpr double maximumFinalizedLease = 604800;  // seven days

  // Throws AudioCaptureFailure(invalidState) for non-finite times, a lease
  // above its maximum, a generation or lease version below 1, or a
  // `requestSent` that is negative, not finite or at least 10^12.
  SpoolRetentionAuthorization(const crypto::UUID& sessionID, double serverNow, double expiresAt,
                              double requestSent, bool finalized, std::int64_t captureGeneration,
                              std::int64_t leaseVersion);

  const crypto::UUID& sessionID() const { return sessionID_; }
  double serverNow() const { return serverNow_; }
  double expiresAt() const { return expiresAt_; }
  // When the request behind the reply was sent, on the trusted clock.
  double requestSent() const { return requestSent_; }
  bool finalized() const { return finalized_; }
  std::int64_t captureGeneration() const { return captureGeneration_; }
  std::int64_t leaseVersion() const { return leaseVersion_; }
  // The first moment on the trusted clock at which the spool may no longer be
  // used: the lease cut to whole milliseconds, less one, counted from
  // `requestSent` (never negative).
  double deadline() const { return deadline_; }

 private:
  crypto::UUID sessionID_;
  double serverNow_;
  double expiresAt_;
  double requestSent_;
  bool finalized_;
  std::int64_t captureGeneration_;
  std::int64_t leaseVersion_;
  double deadline_;
};

}  // namespace norvale
