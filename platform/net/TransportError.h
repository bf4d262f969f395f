#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace norvale {

// Why an HTTP or WebSocket exchange with a server failed below HTTP: the
// connection, name lookup, TLS or the request itself never produced a usable
// reply. The kinds are named after the URL-loading error codes the failure
// classification words (a refused connection is `cannotConnectToHost`);
// whatever the transport cannot place in one of them is `other`.
enum class TransportErrorKind {
  cannotConnectToHost,  // the host refused the connection
  notConnectedToInternet,
  timedOut,
  networkConnectionLost,
  cannotFindHost,
  dnsLookupFailed,
  secureConnectionFailed,
  serverCertificateHasBadDate,
  serverCertificateUntrusted,
  serverCertificateHasUnknownRoot,
  serverCertificateNotYetValid,
  clientCertificateRejected,
  clientCertificateRequired,
  cancelled,
  unsupportedURL,
  other,
};

// The one error the network transports throw for such a failure. The
// transport maps its library's errors (GIO, TLS, libsoup) into a kind; core
// code routes on the kind only. `detail` is the library's own text for logs
// and diagnostics; it is never shown to the user and never routed on.
// An immutable value; may cross threads.
class TransportError : public std::exception {
 public:
  explicit TransportError(TransportErrorKind kind, std::string detail = {});

  TransportErrorKind kind() const { return kind_; }
  // Upper snake case name of the kind: "CANNOT_CONNECT_TO_HOST", "TIMED_OUT" ...
  std::string_view code() const;
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override;

 private:
  TransportErrorKind kind_;
  std::string detail_;
  std::string what_;
};

}  // namespace norvale
