/*
 * Fills the three members from separate random draws; the nonce's 32 bytes become 64 hex digits.
 */
#include "base/bridge/Binding.h"

#include "base/crypto/SecureRandom.h"
#include "base/crypto/UUID.h"

namespace norvale {

Binding::Binding()
    : sessionID_(crypto::UUID::random().lowercaseString()),
      handle_(crypto::UUID::random().lowercaseString()),
      nonce_(crypto::secureRandomHex(32)) {}

}  // namespace norvale
