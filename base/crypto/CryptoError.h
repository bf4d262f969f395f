#pragma once

#include <stdexcept>
#include <string>

namespace norvale::crypto {

// The one failure type of the crypto layer. The message never contains key
// material, plaintext or nonces; it only says which operation failed.
class CryptoError : public std::runtime_error {
 public:
  enum class Kind {
    randomSourceFailed,    // the system's secure random source delivered nothing
    invalidKey,            // key material of the wrong size
    invalidInput,          // malformed input, e.g. a sealed form too short to hold nonce and tag
    authenticationFailed,  // the tag does not match: wrong key, or changed bytes or associated data
    internal,              // the crypto library refused an operation that should not fail
  };

  CryptoError(Kind kind, const std::string& message);

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale::crypto
