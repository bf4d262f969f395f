#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace norvale {

// The proof key of one login attempt (RFC 7636, S256): the verifier is 32
// random bytes in base64url without padding, the challenge the same encoding
// of the verifier's SHA-256. The verifier is a secret of the attempt and is
// never logged. A plain value; any thread.
struct OAuthPKCE {
  std::string verifier;
  std::string challenge;

  // From the secure random source; its failure throws
  // OAuthFailure(configuration).
  static OAuthPKCE random();
  // The derivation from given bytes, whatever their number.
  static OAuthPKCE fromBytes(std::span<const std::uint8_t> bytes);
};

}  // namespace norvale
