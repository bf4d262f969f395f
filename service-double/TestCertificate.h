#pragma once

#include <filesystem>
#include <string>

#include "service-double/ServiceDouble.h"

namespace norvale::servicedouble {

// A self-signed certificate for the double's address (IP 127.0.0.1 and the
// name "localhost"), valid from an hour ago for a day, with a fresh P-256
// key: for serving the double over HTTPS in tests. The certificate is its
// own authority, so a client trusts the double by trusting this one file.
// Made with libcrypto; nothing is stored but what writeTo() writes. Any
// thread.
struct TestCertificate {
  std::string certificatePEM;
  std::string keyPEM;

  // Throws std::runtime_error when libcrypto fails.
  static TestCertificate make();

  // Writes "certificate.pem" and "key.pem" (mode 0600) into `folder` and
  // answers their paths; the certificate file is also the one to trust.
  TLSFiles writeTo(const std::filesystem::path& folder) const;
};

}  // namespace norvale::servicedouble
