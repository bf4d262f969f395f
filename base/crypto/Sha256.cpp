/*
 * Computes SHA-256 in a single OpenSSL call. Both hex forms end in sha256(): the text overload
 * views its characters as bytes and passes them on to the span overload.
 */
#include "base/crypto/Sha256.h"

#include <openssl/evp.h>

#include "base/crypto/CryptoError.h"
#include "base/crypto/Hex.h"

namespace norvale::crypto {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // An empty span may carry a null pointer; hand the library a valid one.
  static const std::uint8_t empty = 0;
  const void* input = data.empty() ? &empty : static_cast<const void*>(data.data());
  // The length is checked too, so a shorter result could not pass as 32 bytes with zeros at the
  // end.
  if (EVP_Digest(input, data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw CryptoError(CryptoError::Kind::internal, "SHA-256 digest failed");
  }
  return digest;
}

std::string sha256Hex(std::span<const std::uint8_t> data) {
  const auto digest = sha256(data);
  return lowercaseHex(digest);
}

// The digest covers the bytes as stored, with no copy and no change of encoding.
std::string sha256Hex(std::string_view data) {
  return sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace norvale::crypto
