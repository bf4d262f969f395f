/*
 * Maps each kind to a fixed string literal, so what() allocates nothing; a value outside the three
 * kinds gets the general text.
 */
#include "features/account/access/InvitationResumeFailure.h"

namespace norvale {

const char* InvitationResumeFailure::what() const noexcept {
  switch (kind_) {
    case Kind::invalidScope:
      return "INVALID_SCOPE";
    case Kind::invalidRecord:
      return "INVALID_RECORD";
    case Kind::contextEnded:
      return "CONTEXT_ENDED";
  }
  return "INVITATION_RESUME_FAILURE";
}

}  // namespace norvale
