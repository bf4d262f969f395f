#pragma once

#include "platform/net/TransportError.h"

typedef struct _GError GError;

namespace norvale {

// Places an error of GIO, its TLS layer or libsoup among the transport error
// kinds. `tlsCertificateErrors` is the GTlsCertificateFlags the peer
// certificate failed with (0 when none or unknown); it tells the certificate
// kinds apart. Errors no kind fits are `other`. Pure; any thread.
class SoupErrorMapping {
 public:
  static TransportErrorKind kindFor(const GError* error, unsigned tlsCertificateErrors);
};

}  // namespace norvale
