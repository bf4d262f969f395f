/*
 * Creates keys from random or given bytes, writing straight into the key's own array, and wipes
 * that array on destruction.
 */
#include "base/crypto/SymmetricKey.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "base/crypto/CryptoError.h"
#include "base/crypto/SecureRandom.h"

namespace norvale::crypto {

SymmetricKey SymmetricKey::generate() {
  SymmetricKey key;
  // If the draw throws, the destructor of key still wipes whatever was written.
  fillSecureRandom(key.bytes_);
  return key;
}

SymmetricKey SymmetricKey::fromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != size) {
    throw CryptoError(CryptoError::Kind::invalidKey, "a symmetric key must be 32 bytes");
  }
  SymmetricKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

SymmetricKey::~SymmetricKey() {
  // A plain memset could be optimised away, since the bytes are not read again.
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

}  // namespace norvale::crypto
