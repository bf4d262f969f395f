#include "core/bridge/Binding.h"

#include "core/crypto/SecureRandom.h"
#include "core/crypto/UUID.h"

namespace norvale {

Binding::Binding()
    : sessionID_(crypto::UUID::random().lowercaseString()),
      handle_(crypto::UUID::random().lowercaseString()),
      nonce_(crypto::secureRandomHex(32)) {}

}  // namespace norvale
