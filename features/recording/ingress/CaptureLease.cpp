/*
 * Keeps a time-limited lease alive through heartbeats: request() registers one, and a matching
 * accept() moves the deadline. Times count from sending, so a slow answer shortens the lease.
 */
#include "features/recording/ingress/CaptureLease.h"

#include <limits>

#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;
constexpr std::uint64_t kAllOnes = std::numeric_limits<std::uint64_t>::max();

}  // namespace

CaptureLease::CaptureLease(std::int64_t version, std::int64_t heartbeatSequence,
                           std::uint64_t startRequestSentNS, std::uint64_t receivedNS)
    : version_(version), heartbeatSequence_(heartbeatSequence), deadlineNS_(0) {
  // The first bound keeps the sums with termNS from wrapping.
  if (version <= 0 || heartbeatSequence < 0 || startRequestSentNS >= kAllOnes - termNS ||
      receivedNS < startRequestSentNS || receivedNS >= startRequestSentNS + termNS)
    throw AudioCaptureFailure(Kind::leaseExpired);
  deadlineNS_ = startRequestSentNS + termNS;
}

std::int64_t CaptureLease::request(const crypto::UUID& id, std::uint64_t sentNS) {
  // Only one heartbeat may be outstanding, and an expired lease cannot ask for another.
  if (pending_ || sentNS >= deadlineNS_ || heartbeatSequence_ >= maximumSafeInteger)
    throw AudioCaptureFailure(Kind::invalidState);
  pending_ = PendingHeartbeat{id, heartbeatSequence_ + 1, sentNS};
  return heartbeatSequence_ + 1;
}

void CaptureLease::accept(const crypto::UUID& id, std::int64_t sequence, std::int64_t version,
                          std::uint64_t receivedNS) {
  // An answer must match the pending heartbeat, carry a higher version and arrive before the old
  // deadline. A refusal changes no state.
  if (!pending_ || pending_->id != id || pending_->sequence != sequence ||
      version > maximumSafeInteger || version <= version_ || receivedNS < pending_->sentNS ||
      receivedNS >= deadlineNS_ || pending_->sentNS > kAllOnes - termNS - 1)
    throw AudioCaptureFailure(Kind::leaseExpired);
  version_ = version;
  heartbeatSequence_ = sequence;
  // The send time is read before the pending entry is cleared.
  deadlineNS_ = pending_->sentNS + termNS;
  pending_.reset();
}

}  // namespace norvale
