#include "platform/soup/SoupErrorMapping.h"

#include <gio/gio.h>

namespace norvale {

namespace {

TransportErrorKind kindForIOError(int code) {
  switch (code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_HOST_UNREACHABLE:
      return TransportErrorKind::cannotConnectToHost;
    case G_IO_ERROR_NETWORK_UNREACHABLE:
      return TransportErrorKind::notConnectedToInternet;
    case G_IO_ERROR_TIMED_OUT:
      return TransportErrorKind::timedOut;
    case G_IO_ERROR_BROKEN_PIPE:  // also G_IO_ERROR_CONNECTION_CLOSED
    case G_IO_ERROR_NOT_CONNECTED:
    // A body that ends before its announced length.
    case G_IO_ERROR_PARTIAL_INPUT:
      return TransportErrorKind::networkConnectionLost;
    case G_IO_ERROR_HOST_NOT_FOUND:
      return TransportErrorKind::cannotFindHost;
    case G_IO_ERROR_CANCELLED:
      return TransportErrorKind::cancelled;
    default:
      return TransportErrorKind::other;
  }
}

TransportErrorKind kindForCertificate(unsigned flags) {
  // The first failure that has a kind of its own wins; identity, revocation
  // and weak algorithms are all "not trusted".
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA)
    return TransportErrorKind::serverCertificateHasUnknownRoot;
  if (flags & G_TLS_CERTIFICATE_EXPIRED) return TransportErrorKind::serverCertificateHasBadDate;
  if (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED)
    return TransportErrorKind::serverCertificateNotYetValid;
  return TransportErrorKind::serverCertificateUntrusted;
}

}  // namespace

TransportErrorKind SoupErrorMapping::kindFor(const GError* error, unsigned tlsCertificateErrors) {
  if (!error) return TransportErrorKind::other;
  if (error->domain == G_IO_ERROR) return kindForIOError(error->code);
  if (error->domain == G_RESOLVER_ERROR) {
    return error->code == G_RESOLVER_ERROR_NOT_FOUND ? TransportErrorKind::cannotFindHost
                                                     : TransportErrorKind::dnsLookupFailed;
  }
  if (error->domain == G_TLS_ERROR) {
    switch (error->code) {
      case G_TLS_ERROR_BAD_CERTIFICATE:
        return kindForCertificate(tlsCertificateErrors);
      case G_TLS_ERROR_CERTIFICATE_REQUIRED:
        return TransportErrorKind::clientCertificateRequired;
      default:
        return TransportErrorKind::secureConnectionFailed;
    }
  }
  // Everything else, libsoup's own errors (an unparsable reply, a bad
  // encoding) among them.
  return TransportErrorKind::other;
}

}  // namespace norvale
