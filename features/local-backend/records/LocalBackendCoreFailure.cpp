/*
 * Maps a failure's kind to fixed text: code() gives the bare token and what() the same token
 * behind the class name.
 */
#include "features/local-backend/records/LocalBackendCoreFailure.h"

namespace norvale {

std::string_view LocalBackendCoreFailure::code() const {
  switch (kind_) {
    case Kind::invalidPayload:
      return "INVALID_PAYLOAD";
    case Kind::invalidDescriptor:
      return "INVALID_DESCRIPTOR";
    case Kind::invalidState:
      return "INVALID_STATE";
    case Kind::reservationPending:
      return "RESERVATION_PENDING";
    case Kind::contextMismatch:
      return "CONTEXT_MISMATCH";
  }
  // Reached only if kind_ holds a value without a case. Leaving out a default label lets compilers
  // warn when a new Kind is not handled here.
  return "INVALID_PAYLOAD";
}

// Returns literals, so it allocates nothing and the pointer outlives the exception.
const char* LocalBackendCoreFailure::what() const noexcept {
  switch (kind_) {
    case Kind::invalidPayload:
      return "LocalBackendCoreFailure.INVALID_PAYLOAD";
    case Kind::invalidDescriptor:
      return "LocalBackendCoreFailure.INVALID_DESCRIPTOR";
    case Kind::invalidState:
      return "LocalBackendCoreFailure.INVALID_STATE";
    case Kind::reservationPending:
      return "LocalBackendCoreFailure.RESERVATION_PENDING";
    case Kind::contextMismatch:
      return "LocalBackendCoreFailure.CONTEXT_MISMATCH";
  }
  return "LocalBackendCoreFailure";
}

}  // namespace norvale
