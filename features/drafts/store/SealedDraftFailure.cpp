/*
 * Turns each refusal kind into a fixed literal, so what() allocates nothing and can keep its
 * noexcept promise.
 */
#include "features/drafts/store/SealedDraftFailure.h"

namespace norvale {

const char* SealedDraftFailure::what() const noexcept {
  switch (kind_) {
    case Kind::invalid:
      return "INVALID";
    case Kind::storage:
      return "STORAGE";
    case Kind::keyUnavailable:
      return "KEY_UNAVAILABLE";
    case Kind::quota:
      return "QUOTA";
  }
  return "STORAGE";
}

}  // namespace norvale
