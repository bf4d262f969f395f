/*
 * Reports one constant code through both accessors; the switch has no default, so compilers can
 * warn about an unhandled new kind.
 */
#include "features/session/failures/NoteSaveRecoveryFailure.h"

namespace norvale {

std::string_view NoteSaveRecoveryFailure::code() const {
  switch (kind_) {
    case Kind::reconciliationFailed:
      return "RECONCILIATION_FAILED";
  }
  return "RECONCILIATION_FAILED";
}

const char* NoteSaveRecoveryFailure::what() const noexcept {
  return "RECONCILIATION_FAILED";
}

}  // namespace norvale
