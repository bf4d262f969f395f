#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace norvale::crypto {

// Bytes from the system's secure random source (OpenSSL's DRBG seeded by the
// kernel). Callable from any thread. When the source cannot deliver, these
// throw CryptoError(randomSourceFailed); there is deliberately no weaker
// fallback, so nothing that must be unpredictable is ever made from less.
std::vector<std::uint8_t> secureRandomBytes(std::size_t count);

// Fills `out` in place, for callers that must not leave copies of the bytes
// behind (keys). On failure the contents of `out` are unspecified.
void fillSecureRandom(std::span<std::uint8_t> out);

// `byteCount` random bytes as 2 × byteCount lower-case hexadecimal digits.
std::string secureRandomHex(std::size_t byteCount);

// Test-only: while an instance is alive, every call above (and so every
// key, nonce and UUID made from them) fails with randomSourceFailed, in all
// threads. Instances nest.
class ScopedRandomFailureForTesting {
 public:
  ScopedRandomFailureForTesting();
  ~ScopedRandomFailureForTesting();
  ScopedRandomFailureForTesting(const ScopedRandomFailureForTesting&) = delete;
  ScopedRandomFailureForTesting& operator=(const ScopedRandomFailureForTesting&) = delete;
};

}  // namespace norvale::crypto
