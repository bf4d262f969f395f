/*
 * Wraps OpenSSL's incremental MD5 calls: the constructor starts the digest, update() feeds it any
 * number of pieces and hexDigest() finishes it once. The last two share finished_, which makes
 * both throw after the digest was asked for.
 */
#include "base/crypto/Md5.h"

#include <openssl/evp.h>

#include <array>

#include "base/crypto/CryptoError.h"
#include "base/crypto/Hex.h"

namespace norvale::crypto {

// The destructor sits here so that a throw from the Md5 constructor still frees the digest:
// context_ is complete by then, while ~Md5 would not run.
struct Md5::Context {
  EVP_MD_CTX* digest = nullptr;
  ~Context() { EVP_MD_CTX_free(digest); }
};

Md5::Md5() : context_(std::make_unique<Context>()) {
  context_->digest = EVP_MD_CTX_new();
  if (!context_->digest || EVP_DigestInit_ex(context_->digest, EVP_md5(), nullptr) != 1)
    throw CryptoError(CryptoError::Kind::internal, "MD5 digest failed");
}

Md5::~Md5() = default;

void Md5::update(std::span<const std::uint8_t> data) {
  if (finished_) throw CryptoError(CryptoError::Kind::internal, "MD5 digest already taken");
  if (data.empty()) return;
  if (EVP_DigestUpdate(context_->digest, data.data(), data.size()) != 1)
    throw CryptoError(CryptoError::Kind::internal, "MD5 digest failed");
}

std::string Md5::hexDigest() {
  if (finished_) throw CryptoError(CryptoError::Kind::internal, "MD5 digest already taken");
  // Set before the final call, so an attempt that fails closes the object too.
  finished_ = true;
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->digest, digest.data(), &length) != 1 || length != digest.size())
    throw CryptoError(CryptoError::Kind::internal, "MD5 digest failed");
  return lowercaseHex(digest);
}

}  // namespace norvale::crypto
