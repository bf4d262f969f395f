/*
 * Draws random bytes from OpenSSL and turns a failure into an exception. The vector and hex forms
 * both go through fillSecureRandom, so its check of forcedFailures governs them too.
 */
#include "base/crypto/SecureRandom.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "base/crypto/CryptoError.h"
#include "base/crypto/Hex.h"

namespace norvale::crypto {

namespace {

// A count and not a flag: two nested instances take it through 1, 2, 1 and 0, and draws fail until
// it is back at 0. Atomic because draws on other threads read it.
std::atomic<int> forcedFailures{0};

}  // namespace

void fillSecureRandom(std::span<std::uint8_t> out) {
  // Tested ahead of the loop, so even an empty request fails while a failure is forced.
  if (forcedFailures.load() > 0) {
    throw CryptoError(CryptoError::Kind::randomSourceFailed, "secure random source failed");
  }
  // RAND_bytes takes an int count; larger requests are served in pieces.
  std::size_t offset = 0;
  while (offset < out.size()) {
    const std::size_t piece = std::min<std::size_t>(out.size() - offset, INT_MAX);
    if (RAND_bytes(out.data() + offset, static_cast<int>(piece)) != 1) {
      throw CryptoError(CryptoError::Kind::randomSourceFailed, "secure random source failed");
    }
    offset += piece;
  }
}

std::vector<std::uint8_t> secureRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  fillSecureRandom(bytes);
  return bytes;
}

std::string secureRandomHex(std::size_t byteCount) {
  return lowercaseHex(secureRandomBytes(byteCount));
}

ScopedRandomFailureForTesting::ScopedRandomFailureForTesting() {
  ++forcedFailures;
}

ScopedRandomFailureForTesting::~ScopedRandomFailureForTesting() {
  --forcedFailures;
}

}  // namespace norvale::crypto
