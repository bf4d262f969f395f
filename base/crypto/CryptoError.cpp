/*
 * Passes the message to std::runtime_error and keeps the kind beside it.
 */
#include "base/crypto/CryptoError.h"

namespace norvale::crypto {

CryptoError::CryptoError(Kind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

}  // namespace norvale::crypto
