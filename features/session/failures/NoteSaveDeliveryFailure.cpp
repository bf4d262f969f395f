/*
 * Gives the same static text from code() and what(), so neither result depends on the object's
 * lifetime.
 */
#include "features/session/failures/NoteSaveDeliveryFailure.h"

namespace norvale {

std::string_view NoteSaveDeliveryFailure::code() const {
  switch (kind_) {
    case Kind::unconfirmed:
      return "UNCONFIRMED";
  }
  return "UNCONFIRMED";
}

const char* NoteSaveDeliveryFailure::what() const noexcept {
  return "UNCONFIRMED";
}

}  // namespace norvale
