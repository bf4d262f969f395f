#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/async/Clock.h"

namespace norvale {

template <class T>
class Task;
class HTTPTransport;
class NativeLaunchConfiguration;

// The client-contract check of a service origin: one GET of
// "/v1/client-readiness" whose reply must be status 200 and exactly
// {"protocol":"quorel-native-v1","ready":true} ("ready" a JSON boolean, not a
// number), at most 1024 bytes, all within 5 seconds.
//
// The transport is trusted to keep its contract (no redirect followed, no
// cookie, cache or credential, every authentication challenge refused), so a
// redirect or a challenge reaches this check as its 3xx or 401 reply and is
// refused like any other status. The reply is untrusted: its announced
// length is judged before reading, and the body is given up as soon as more
// than 1024 bytes have arrived.
//
// Failures: SessionFailure(invalidConfiguration) for a wrong status, size,
// shape, key set, value or protocol; TransportError as the transport throws
// it for a network failure, TransportErrorKind::timedOut when the whole
// exchange takes longer than 5 seconds; CancellationError when the awaiting
// task is cancelled. Whatever the outcome, the transfer is stopped before the
// check returns.
//
// Runs in its caller's task on the transport's thread; the transport must
// outlive the returned task.
class NativeClientReadiness {
 public:
  NativeClientReadiness() = delete;

  static constexpr std::string_view path = "/v1/client-readiness";
  static constexpr std::size_t maxReplyBytes = 1024;
  static constexpr Nanoseconds timeout = std::chrono::seconds(5);

  // Checks the configuration's origin.
  static Task<void> check(HTTPTransport& transport, const NativeLaunchConfiguration& configuration);
  // The whole exchange for one URL.
  static Task<void> checkURL(HTTPTransport& transport, std::string url);
  // The reply rules; throws SessionFailure(invalidConfiguration).
  static void validate(std::string_view body, int status);
};

}  // namespace norvale
