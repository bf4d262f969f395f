#pragma once

#include <cstdint>

#include "base/async/Task.h"

namespace norvale {

class CancellationToken;

// What the retry of a capture session call asks of the recording whose
// call it repeats: the checks each try runs under, and a word that the call
// is waiting for the network. Main thread only.
class TransientSessionRetryHost {
 public:
  virtual ~TransientSessionRetryHost() = default;

  // Throws staleEpoch unless current on `e` and not cancelled.
  virtual void fence(std::int64_t e, const CancellationToken& cancellation) const = 0;
  // Throws leaseExpired unless the capture lease is still in force.
  virtual void checkCaptureLease() const = 0;
  // A try of a call on epoch `e` failed for a passing cause and is about to
  // wait: a running recording shows that it waits for the network.
  virtual void waitingForNetwork(std::int64_t e) = 0;
  // Waits on the lease clock; throws when cancelled.
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;
  // The capture lease clock.
  virtual std::uint64_t leaseNowNS() const = 0;
  // A draw in [0, 1) that spreads the waits of a long outage.
  virtual double jitter() = 0;
};

}  // namespace norvale
