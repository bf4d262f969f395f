/*
 * Maps each failure kind to a string literal, so what() allocates nothing and its pointer stays
 * valid after the exception is gone.
 */
#include "features/calendar/rules/CalendarFailure.h"

namespace norvale {

const char* CalendarFailure::what() const noexcept {
  switch (kind_) {
    case Kind::invalidResponse:
      return "CalendarFailure.invalidResponse";
    case Kind::unavailable:
      return "CalendarFailure.unavailable";
    case Kind::authorizationFailed:
      return "CalendarFailure.authorizationFailed";
  }
  return "CalendarFailure";
}

}  // namespace norvale
