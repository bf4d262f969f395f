#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace norvale::crypto {

// A fresh Ed25519 key pair made in memory for a test that needs to sign
// something the application then verifies (an update feed, say). Nothing is
// written anywhere; the private half goes away with the object. Throws
// CryptoError(internal) when the library fails. Any thread.
class Ed25519SigningKeyForTesting {
 public:
  Ed25519SigningKeyForTesting();
  ~Ed25519SigningKeyForTesting();
  Ed25519SigningKeyForTesting(Ed25519SigningKeyForTesting&&) noexcept;
  Ed25519SigningKeyForTesting& operator=(Ed25519SigningKeyForTesting&&) noexcept;

  // The 32 raw bytes of the public key.
  std::string publicKey() const;
  // The 64 raw bytes of the signature of `message`.
  std::string sign(std::string_view message) const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
};

}  // namespace norvale::crypto
