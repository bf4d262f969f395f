/*
 * Turns a failure kind and optional detail text into an exception whose message is composed once,
 * in the constructor. code() and the message both take the name from kindCode(), so they spell a
 * kind alike.
 */
#include "platform/net/TransportError.h"

#include <utility>

namespace norvale {

namespace {

// The views point at string literals, so a code() result stays valid after the error is gone.
// Having no default label lets a compiler warn when a new kind lacks a case.
std::string_view kindCode(TransportErrorKind kind) {
  switch (kind) {
    case TransportErrorKind::cannotConnectToHost:
      return "CANNOT_CONNECT_TO_HOST";
    case TransportErrorKind::notConnectedToInternet:
      return "NOT_CONNECTED_TO_INTERNET";
    case TransportErrorKind::timedOut:
      return "TIMED_OUT";
    case TransportErrorKind::networkConnectionLost:
      return "NETWORK_CONNECTION_LOST";
    case TransportErrorKind::cannotFindHost:
      return "CANNOT_FIND_HOST";
    case TransportErrorKind::dnsLookupFailed:
      return "DNS_LOOKUP_FAILED";
    case TransportErrorKind::secureConnectionFailed:
      return "SECURE_CONNECTION_FAILED";
    case TransportErrorKind::serverCertificateHasBadDate:
      return "SERVER_CERTIFICATE_HAS_BAD_DATE";
    case TransportErrorKind::serverCertificateUntrusted:
      return "SERVER_CERTIFICATE_UNTRUSTED";
    case TransportErrorKind::serverCertificateHasUnknownRoot:
      return "SERVER_CERTIFICATE_HAS_UNKNOWN_ROOT";
    case TransportErrorKind::serverCertificateNotYetValid:
      return "SERVER_CERTIFICATE_NOT_YET_VALID";
    case TransportErrorKind::clientCertificateRejected:
      return "CLIENT_CERTIFICATE_REJECTED";
    case TransportErrorKind::clientCertificateRequired:
      return "CLIENT_CERTIFICATE_REQUIRED";
    case TransportErrorKind::cancelled:
      return "CANCELLED";
    case TransportErrorKind::unsupportedURL:
      return "UNSUPPORTED_URL";
    case TransportErrorKind::other:
      return "OTHER";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "OTHER";
}

}  // namespace

TransportError::TransportError(TransportErrorKind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)) {
  // Works from the members, as the detail parameter has been moved from. A timedOut error reads
  // "transport error TIMED_OUT", and detail "x" adds ": x".
  what_ = "transport error ";
  what_ += kindCode(kind_);
  if (!detail_.empty()) {
    what_ += ": ";
    what_ += detail_;
  }
}

std::string_view TransportError::code() const {
  return kindCode(kind_);
}

// The pointer is into this object's own string, so it must not outlive the error.
const char* TransportError::what() const noexcept {
  return what_.c_str();
}

}  // namespace norvale
