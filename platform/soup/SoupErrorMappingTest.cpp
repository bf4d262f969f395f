/*
 * Feeds SoupErrorMapping::kindFor hand-built errors and compares the transport error kind it
 * returns with the one expected. A table pairs an error domain, code and certificate flags with
 * that kind, and a single loop turns its rows into GErrors. No session, connection or main loop
 * takes part, so the mapping is tested apart from the transport that uses it.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "platform/soup/SoupErrorMapping.h"

namespace norvale {
namespace {

struct MappingCase {
  const char* name;
  // A function rather than a value, because GLib registers error domains at run time; the loop
  // calls it when it builds the error.
  GQuark (*domain)();
  // Meaningful only together with the domain: the libraries' error enums reuse the same small
  // numbers.
  int code;
  unsigned tlsFlags;
  TransportErrorKind expected;
};

// G_IO_ERROR and its like are macros that expand to a call, so these wrappers give the table
// something to point at.
GQuark ioDomain() {
  return G_IO_ERROR;
}
GQuark resolverDomain() {
  return G_RESOLVER_ERROR;
}
GQuark tlsDomain() {
  return G_TLS_ERROR;
}
GQuark soupDomain() {
  return SOUP_SESSION_ERROR;
}

TEST(SoupErrorMapping, PlacesLibraryErrorsInTheirKinds) {
  // Certificate flags are bits and may be combined: UNKNOWN_CA | EXPIRED must give the unknown
  // root kind, while EXPIRED alone gives the bad date.
  const MappingCase cases[] = {
      {"refused", ioDomain, G_IO_ERROR_CONNECTION_REFUSED, 0,
       TransportErrorKind::cannotConnectToHost},
      {"host unreachable", ioDomain, G_IO_ERROR_HOST_UNREACHABLE, 0,
       TransportErrorKind::cannotConnectToHost},
      {"network unreachable", ioDomain, G_IO_ERROR_NETWORK_UNREACHABLE, 0,
       TransportErrorKind::notConnectedToInternet},
      {"timed out", ioDomain, G_IO_ERROR_TIMED_OUT, 0, TransportErrorKind::timedOut},
      {"closed", ioDomain, G_IO_ERROR_CONNECTION_CLOSED, 0,
       TransportErrorKind::networkConnectionLost},
      {"short body", ioDomain, G_IO_ERROR_PARTIAL_INPUT, 0,
       TransportErrorKind::networkConnectionLost},
      {"proxy host not found", ioDomain, G_IO_ERROR_HOST_NOT_FOUND, 0,
       TransportErrorKind::cannotFindHost},
      {"cancelled", ioDomain, G_IO_ERROR_CANCELLED, 0, TransportErrorKind::cancelled},
      {"permission", ioDomain, G_IO_ERROR_PERMISSION_DENIED, 0, TransportErrorKind::other},
      {"no such name", resolverDomain, G_RESOLVER_ERROR_NOT_FOUND, 0,
       TransportErrorKind::cannotFindHost},
      {"resolver down", resolverDomain, G_RESOLVER_ERROR_TEMPORARY_FAILURE, 0,
       TransportErrorKind::dnsLookupFailed},
      {"unknown root", tlsDomain, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_UNKNOWN_CA,
       TransportErrorKind::serverCertificateHasUnknownRoot},
      {"unknown root and expired", tlsDomain, G_TLS_ERROR_BAD_CERTIFICATE,
       G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_EXPIRED,
       TransportErrorKind::serverCertificateHasUnknownRoot},
      {"expired", tlsDomain, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_EXPIRED,
       TransportErrorKind::serverCertificateHasBadDate},
      {"not yet valid", tlsDomain, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_NOT_ACTIVATED,
       TransportErrorKind::serverCertificateNotYetValid},
      {"wrong host", tlsDomain, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_BAD_IDENTITY,
       TransportErrorKind::serverCertificateUntrusted},
      {"bad certificate, flags unknown", tlsDomain, G_TLS_ERROR_BAD_CERTIFICATE, 0,
       TransportErrorKind::serverCertificateUntrusted},
      {"client certificate required", tlsDomain, G_TLS_ERROR_CERTIFICATE_REQUIRED, 0,
       TransportErrorKind::clientCertificateRequired},
      {"handshake", tlsDomain, G_TLS_ERROR_HANDSHAKE, 0,
       TransportErrorKind::secureConnectionFailed},
      {"not TLS", tlsDomain, G_TLS_ERROR_NOT_TLS, 0, TransportErrorKind::secureConnectionFailed},
      {"unparsable reply", soupDomain, SOUP_SESSION_ERROR_PARSING, 0, TransportErrorKind::other},
  };
  for (const auto& c : cases) {
    GError* error = g_error_new_literal(c.domain(), c.code, "test");
    // EXPECT_EQ lets the loop go on after a mismatch, so the error is still freed and later rows
    // still run; the name tells which row failed.
    EXPECT_EQ(SoupErrorMapping::kindFor(error, c.tlsFlags), c.expected) << c.name;
    g_error_free(error);
  }
  // Exchange::failureFor may pass a null error on, so null needs a kind too.
  EXPECT_EQ(SoupErrorMapping::kindFor(nullptr, 0), TransportErrorKind::other);
}

}  // namespace
}  // namespace norvale
