/*
 * Maps each failure kind to fixed text, a bare code for code() and a prefixed one for what().
 */
#include "base/json/BridgeFailure.h"

namespace norvale {

std::string_view BridgeFailure::code() const {
  switch (kind_) {
    case Kind::badFrame:
      return "BAD_FRAME";
    case Kind::badSequence:
      return "BAD_SEQUENCE";
    case Kind::badTransfer:
      return "BAD_TRANSFER";
    case Kind::notReady:
      return "NOT_READY";
    case Kind::rateLimit:
      return "RATE_LIMIT";
  }
  // Reached only if the kind holds a value outside the enumerators.
  return "BAD_FRAME";
}

// Returns string literals, so nothing is allocated and the pointer outlives the exception.
const char* BridgeFailure::what() const noexcept {
  switch (kind_) {
    case Kind::badFrame:
      return "BridgeFailure.BAD_FRAME";
    case Kind::badSequence:
      return "BridgeFailure.BAD_SEQUENCE";
    case Kind::badTransfer:
      return "BridgeFailure.BAD_TRANSFER";
    case Kind::notReady:
      return "BridgeFailure.NOT_READY";
    case Kind::rateLimit:
      return "BridgeFailure.RATE_LIMIT";
  }
  return "BridgeFailure";
}

}  // namespace norvale
