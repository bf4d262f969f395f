#include "features/recording/coordinator/TransientSessionRetry.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Cancellation.h"
#include "features/recording/coordinator/TransientSessionRetryHost.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/stream/ReconnectBackoff.h"
#include "features/recording/stream/StreamRetry.h"

namespace norvale {

TransientSessionRetry::TransientSessionRetry(const std::optional<CaptureLease>& lease,
                                             TransientSessionRetryHost& host)
    : lease_(lease), host_(host) {}

Task<nlohmann::json> TransientSessionRetry::run(std::int64_t e,
                                                std::function<Task<nlohmann::json>()> operation) {
  const CancellationToken cancellation = co_await currentCancellation();
  std::optional<std::uint64_t> outageStart;
  std::uint32_t slowTries = 0;
  for (;;) {
    host_.fence(e, cancellation);
    // Nothing is sent on a lease that ran out: the session may be another's.
    host_.checkCaptureLease();
    std::exception_ptr failure;
    try {
      co_return co_await operation();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!RecordingDiagnostics::httpStatusIn(failure, {408, 500}) &&
        !StreamRetry::retryable(failure)) {
      std::rethrow_exception(failure);
    }
    host_.fence(e, cancellation);
    host_.waitingForNetwork(e);
    // Half a second while the outage is young, then longer waits with
    // jitter, so that a long outage does not hammer the service.
    const std::uint64_t now = host_.leaseNowNS();
    if (!outageStart) outageStart = now;
    const std::uint64_t outage = now >= *outageStart ? now - *outageStart : 0;
    std::uint64_t delay = ReconnectBackoff::delayNS(outage, slowTries, host_.jitter());
    if (outage >= ReconnectBackoff::fastPhaseNS) ++slowTries;
    // No wait outlasts the lease: its end is reported when it comes, not at
    // the next attempt.
    if (lease_ && lease_->deadlineNS() > now) delay = std::min(delay, lease_->deadlineNS() - now);
    co_await host_.sleepNS(delay);
  }
}

}  // namespace norvale
