#pragma once

#include <filesystem>
#include <memory>

#include "platform/net/HTTPTransport.h"

namespace norvale {

class GLibExecutor;

// The HTTP transport on libsoup 3. It owns one SoupSession of its own, made
// without cookie jar, cache or authentication manager, with redirects off
// for every message; connections idle in its pool for a few seconds at most.
// A client certificate requested by a server is never sent; server
// certificates are checked against the system's trust store only.
//
// Runs on the main context of `executor` (GLib callbacks and the request
// timers); open(), send() and the body streams are used from that context's
// thread, by tasks that resume on it. Destroying the transport aborts every
// exchange still running; their awaiters fail with TransportErrorKind::cancelled.
// The executor must outlive the transport and every body stream it returned.
class SoupHTTPTransport final : public HTTPTransport {
 public:
  explicit SoupHTTPTransport(GLibExecutor& executor);
  ~SoupHTTPTransport() override;
  SoupHTTPTransport(const SoupHTTPTransport&) = delete;
  SoupHTTPTransport& operator=(const SoupHTTPTransport&) = delete;

  Task<HTTPStreamingResponse> open(HTTPRequest request) override;

  // Test builds: server certificates are checked against the certificates
  // of the PEM file `authorities` instead of the system's trust store (the
  // service double's test certificate). Throws std::runtime_error when the
  // file cannot be read; the trust is then unchanged.
  void trustOnlyAuthoritiesForTesting(const std::filesystem::path& authorities);

 private:
  struct Session;
  GLibExecutor& executor_;
  std::unique_ptr<Session> session_;
};

}  // namespace norvale
