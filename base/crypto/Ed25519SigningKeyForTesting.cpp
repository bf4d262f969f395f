/*
 * Generates an Ed25519 key pair through OpenSSL, hands out its raw public half and signs messages
 * with the private half. The constructor fills key_ or throws, and publicKey() and sign() both
 * read that one handle. Their results have the sizes verifyEd25519 demands, so they can be passed
 * to it as they are.
 */
#include "base/crypto/Ed25519SigningKeyForTesting.h"

#include <openssl/evp.h>

#include "base/crypto/CryptoError.h"
#include "base/crypto/Ed25519.h"

namespace norvale::crypto {

// Defined here because EVP_PKEY_free is declared in the OpenSSL header, which the class header
// does not include.
void Ed25519SigningKeyForTesting::KeyFree::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

Ed25519SigningKeyForTesting::Ed25519SigningKeyForTesting()
    : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
  if (!key_) throw CryptoError(CryptoError::Kind::internal, "Ed25519 key generation failed");
}

Ed25519SigningKeyForTesting::~Ed25519SigningKeyForTesting() = default;
Ed25519SigningKeyForTesting::Ed25519SigningKeyForTesting(Ed25519SigningKeyForTesting&&) noexcept =
    default;
Ed25519SigningKeyForTesting& Ed25519SigningKeyForTesting::operator=(
    Ed25519SigningKeyForTesting&&) noexcept = default;

std::string Ed25519SigningKeyForTesting::publicKey() const {
  std::string bytes(kEd25519PublicKeyBytes, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written, so the count is checked
  // as well as the return code.
  std::size_t length = bytes.size();
  if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(bytes.data()),
                                  &length) != 1 ||
      length != bytes.size())
    throw CryptoError(CryptoError::Kind::internal, "Ed25519 public key unavailable");
  return bytes;
}

std::string Ed25519SigningKeyForTesting::sign(std::string_view message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) throw CryptoError(CryptoError::Kind::internal, "Ed25519 context failed");
  std::string signature(kEd25519SignatureBytes, '\0');
  std::size_t length = signature.size();
  static const unsigned char empty = 0;
  const unsigned char* input =
      message.empty() ? &empty : reinterpret_cast<const unsigned char*>(message.data());
  // Ed25519 takes no separate digest, hence the null arguments. The chain stops at the first
  // failure, and its outcome is kept in a variable so that the context is freed before the throw
  // below.
  const bool signed_ = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_.get()) == 1 &&
                       EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()),
                                      &length, input, message.size()) == 1 &&
                       length == signature.size();
  EVP_MD_CTX_free(context);
  if (!signed_) throw CryptoError(CryptoError::Kind::internal, "Ed25519 signing failed");
  return signature;
}

}  // namespace norvale::crypto
