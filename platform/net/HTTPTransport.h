#pragma once

#include "platform/net/HTTPRequest.h"
#include "platform/net/HTTPResponse.h"
#include "platform/net/HTTPStreamingResponse.h"

namespace norvale {

template <class T>
class Task;

// Sends HTTP requests for the application: one exchange per request, no
// redirect ever followed (a 3xx reply is returned as it is), no cookies
// stored or sent, nothing cached, no credentials stored, every
// authentication challenge refused (a 401 or 407 reply is returned as it is;
// servers are trusted only through the system's default TLS trust).
//
// An HTTP status is never an error here: every reply that arrives is
// returned. Failures below HTTP throw TransportError; cancellation of the
// awaiting task stops the exchange and throws CancellationError.
//
// Main thread (the transport's main context) only; tasks awaiting it must
// resume there. Replies are untrusted bytes.
class HTTPTransport {
 public:
  virtual ~HTTPTransport() = default;

  // Sends the request and completes once the reply's head has arrived; the
  // body is then read through the returned stream, under the request's
  // timeouts, which keep running until the body ends or the stream is
  // destroyed.
  virtual Task<HTTPStreamingResponse> open(HTTPRequest request) = 0;

  // Sends the request and collects the whole body, accepting at most
  // `request.maxResponseBytes` bytes: a body announced as longer is refused
  // before anything is read, and one that turns out longer is refused as
  // soon as the extra bytes arrive; either way the transfer is stopped at
  // once and ResponseTooLargeError thrown. (A reply that cannot have a body,
  // to HEAD or with status 204 or 304, is not judged by its announced length.)
  Task<HTTPResponse> send(HTTPRequest request);
};

}  // namespace norvale
