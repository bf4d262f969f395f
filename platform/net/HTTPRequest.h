#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Clock.h"
#include "platform/net/HTTPHeaders.h"

namespace norvale {

// One HTTP request as the application builds it. A plain value; whoever
// builds it is trusted for its contents (the transport does not validate
// header names or values beyond what its library refuses).
struct HTTPRequest {
  // Sent as given ("GET", "PUT" ...).
  std::string method = "GET";
  // An absolute http or https URL; anything else fails with
  // TransportErrorKind::unsupportedURL before anything is sent.
  std::string url;
  HTTPHeaders headers;
  // Raw bytes; no body is sent when empty.
  std::string body;
  // Bytes the caller shares instead of `body` (left empty then), sent
  // without a copy: a large upload stays one buffer from the file's read
  // to the socket, and a resend after a refreshed token reuses it.
  std::shared_ptr<const std::string> sharedBody;

  // The bytes sent: `sharedBody`'s when set, else `body`.
  std::string_view bodyBytes() const { return sharedBody ? std::string_view(*sharedBody) : body; }
  // The exchange fails with TransportErrorKind::timedOut when it waits this
  // long without a byte moving in either direction (connecting, sending the
  // body, waiting for the reply, reading the body); informational (1xx)
  // replies do not count. A long transfer that keeps moving is never cut
  // off by it. Absent: no such limit.
  std::optional<Nanoseconds> idleTimeout;
  // The whole exchange, reading the body included, fails with
  // TransportErrorKind::timedOut this long after it started. Absent: no such
  // limit. Both run on the uptime clock.
  std::optional<Nanoseconds> totalTimeout;
  // HTTPTransport::send only: the most body bytes it accepts from the reply,
  // whatever the status; a larger body (announced or received) fails with
  // ResponseTooLargeError. 0 accepts only an empty body.
  std::size_t maxResponseBytes = 0;
};

}  // namespace norvale
