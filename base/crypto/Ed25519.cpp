#include "base/crypto/Ed25519.h"

#include <openssl/evp.h>

#include <memory>

#include "base/crypto/CryptoError.h"

namespace norvale::crypto {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const unsigned char* bytesOf(std::string_view text) {
  // An empty view may carry a null pointer; hand the library a valid one.
  static const unsigned char empty = 0;
  return text.empty() ? &empty : reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool verifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
  if (publicKey.size() != kEd25519PublicKeyBytes || signature.size() != kEd25519SignatureBytes)
    return false;
  const std::unique_ptr<EVP_PKEY, KeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()));
  // The library refuses bytes that do not decode to a point of the curve.
  if (!key) return false;
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context) throw CryptoError(CryptoError::Kind::internal, "Ed25519 context failed");
  // Ed25519 hashes internally: no digest is named, and the message goes in
  // one piece (the one-shot call is the only one the scheme allows).
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    throw CryptoError(CryptoError::Kind::internal, "Ed25519 verification could not start");
  return EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message),
                          message.size()) == 1;
}

}  // namespace norvale::crypto
