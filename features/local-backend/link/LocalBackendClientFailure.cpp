/*
 * Maps each failure kind to a fixed word and to a message with the class name in front; both are
 * string literals, so they outlive the exception.
 */
#include "features/local-backend/link/LocalBackendClientFailure.h"

namespace norvale {

std::string_view LocalBackendClientFailure::code() const {
  switch (kind_) {
    case Kind::unconfirmed:
      return "UNCONFIRMED";
    case Kind::invalidReply:
      return "INVALID_REPLY";
    case Kind::closed:
      return "CLOSED";
    case Kind::overCapacity:
      return "OVER_CAPACITY";
  }
  // Reached only by a value outside the four enumerators; it falls back to the most cautious
  // answer.
  return "UNCONFIRMED";
}

const char* LocalBackendClientFailure::what() const noexcept {
  switch (kind_) {
    case Kind::unconfirmed:
      return "LocalBackendClientFailure.UNCONFIRMED";
    case Kind::invalidReply:
      return "LocalBackendClientFailure.INVALID_REPLY";
    case Kind::closed:
      return "LocalBackendClientFailure.CLOSED";
    case Kind::overCapacity:
      return "LocalBackendClientFailure.OVER_CAPACITY";
  }
  return "LocalBackendClientFailure";
}

}  // namespace norvale
