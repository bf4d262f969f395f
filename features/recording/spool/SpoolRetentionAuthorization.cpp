/*
 * Validates one retention grant entirely in the constructor and reduces it to a single deadline,
 * so an object that exists has passed every check here. Server times count only through their
 * difference.
 */
#include "features/recording/spool/SpoolRetentionAuthorization.h"

#include <algorithm>
#include <cmath>

#include "features/recording/spool/SpoolFailures.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using spool::refuse;

}  // namespace

SpoolRetentionAuthorization::SpoolRetentionAuthorization(const crypto::UUID& sessionID,
                                                         double serverNow, double expiresAt,
                                                         double requestSent, bool finalized,
                                                         std::int64_t captureGeneration,
                                                         std::int64_t leaseVersion)
    : sessionID_(sessionID),
      serverNow_(serverNow),
      expiresAt_(expiresAt),
      requestSent_(requestSent),
      finalized_(finalized),
      captureGeneration_(captureGeneration),
      leaseVersion_(leaseVersion) {
  if (!std::isfinite(serverNow) || !std::isfinite(expiresAt)) refuse();
  const double lease = expiresAt - serverNow;
  // Two finite times can still be so far apart that their difference overflows to infinity.
  if (!std::isfinite(lease)) refuse();
  // A negative lease, one already past, is accepted here and leaves no time below.
  if (lease > (finalized ? maximumFinalizedLease : maximumLease)) refuse();
  if (captureGeneration < 1 || leaseVersion < 1) refuse();
  if (!std::isfinite(requestSent) || requestSent < 0 || requestSent >= 1e12) refuse();
  // With requestSent 1 and a lease of 3600, this gives 1 + 3599.999 = 3600.999. A lease of zero or
  // less makes the deadline requestSent itself.
  deadline_ = requestSent + std::max(0.0, (std::floor(lease * 1000) - 1) / 1000);
  if (!std::isfinite(deadline_)) refuse();
}

}  // namespace norvale
