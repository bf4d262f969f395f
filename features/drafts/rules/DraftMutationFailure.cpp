/*
 * Gives each failure kind a fixed text for what(), returned as a string literal so that it needs
 * no allocation and outlives the exception.
 */
#include "features/drafts/rules/DraftMutationFailure.h"

namespace norvale {

const char* DraftMutationFailure::what() const noexcept {
  switch (kind_) {
    case Kind::conflict:
      return "CONFLICT";
    case Kind::invalid:
      return "INVALID";
    case Kind::unavailable:
      return "UNAVAILABLE";
    case Kind::unknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

}  // namespace norvale
