#pragma once

#include <chrono>
#include <memory>

#include "base/async/Clock.h"
#include "platform/net/HTTPTransport.h"

namespace norvale {

// An HTTP client of one APIClient. It owns the transport it is given (one of
// its own, never shared: no redirects, cookies or cache, by HTTPTransport's
// contract) and adds what the application asks of its requests:
//
// - A request that names no idle timeout gets `requestTimeout`: it fails
//   once no byte has moved for that long. The cap on a whole exchange is the
//   request builder's (the session client sizes it to what is sent or
//   received, a caller's deadline sets its own) and is kept as given.
// - A bare 403 of the service's edge load balancer to a retained capture
//   chunk upload is thrown as RetainedChunkUploadFailure(edgeBlocked). To
//   decide, such a refusal's body is read under the error body bound; when it
//   is the service's own, it is handed on with the bytes it came with.
// - invalidate() stops every exchange in flight (their awaiters fail with
//   TransportErrorKind::cancelled) and refuses every later one the same way.
//
// Main thread only, like the transport it wraps. Replies are untrusted and
// pass through untouched apart from the refusal above.
class APIClientTransport final : public HTTPTransport {
 public:
  static constexpr Nanoseconds requestTimeout = std::chrono::seconds(15);

  explicit APIClientTransport(std::unique_ptr<HTTPTransport> transport);
  ~APIClientTransport() override;
  APIClientTransport(const APIClientTransport&) = delete;
  APIClientTransport& operator=(const APIClientTransport&) = delete;

  Task<HTTPStreamingResponse> open(HTTPRequest request) override;

  // Drops the wrapped transport, which aborts its exchanges. Idempotent.
  void invalidate();
  bool invalidated() const { return !transport_; }

 private:
  std::unique_ptr<HTTPTransport> transport_;
};

}  // namespace norvale
