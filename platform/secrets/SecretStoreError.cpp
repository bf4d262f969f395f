/*
 * Builds the whole message in the constructor, so that what() only has to return a pointer, which
 * stays valid as long as the exception does.
 */
#include "platform/secrets/SecretStoreError.h"

#include <utility>

namespace norvale {

SecretStoreError::SecretStoreError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)) {
  message_ = kind_ == Kind::unavailable ? "secret store unavailable: " : "secret store refused: ";
  // Reads the member, since the argument was moved from above.
  message_ += detail_;
}

}  // namespace norvale
