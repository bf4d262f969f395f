#pragma once

#include <exception>

namespace norvale {

// The one rule that decides between a reconnect of the capture socket and
// the recording's failure sink. Pure; any thread.
class StreamRetry {
 public:
  StreamRetry() = delete;

  // True for AudioReconnectNeeded; for a TransportError of a lost, refused,
  // unreachable or timed-out connection (not a cancellation, not TLS); for
  // an HTTPFailure with status 408, 429, 500, 502, 503 or 504, or 409 with
  // the safe code CONCURRENT_CHANGE or DIRECT_STT_GRANT_EXPIRED. False for
  // everything else, capture, stream and transcript failures included.
  static bool retryable(const std::exception_ptr& error);
};

}  // namespace norvale
