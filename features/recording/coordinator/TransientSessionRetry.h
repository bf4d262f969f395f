#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "base/async/Task.h"
#include "features/recording/ingress/CaptureLease.h"

namespace norvale {

class TransientSessionRetryHost;

// Repeats a call on the recording's capture session (a heartbeat, a read of
// the session after a wake) while it fails for a passing cause: an HTTP
// 408 or 500 (also behind an operation's failure), or whatever the live
// stream would reconnect for. Waits are 0.5 s while the outage is young and
// grow with jitter after, so that a long outage does not hammer the
// service; no wait outlasts the lease, and no try goes out on a lease that
// ran out. Any other failure reaches the caller at once.
//
// Main thread only; it runs inside its caller's task, whose cancellation
// ends it.
class TransientSessionRetry {
 public:
  // `lease` is the recording's lease, which others replace.
  TransientSessionRetry(const std::optional<CaptureLease>& lease, TransientSessionRetryHost& host);
  TransientSessionRetry(const TransientSessionRetry&) = delete;
  TransientSessionRetry& operator=(const TransientSessionRetry&) = delete;

  // The reply of the first try of `operation` on epoch `e` that succeeds.
  Task<nlohmann::json> run(std::int64_t e, std::function<Task<nlohmann::json>()> operation);

 private:
  const std::optional<CaptureLease>& lease_;
  TransientSessionRetryHost& host_;
};

}  // namespace norvale
