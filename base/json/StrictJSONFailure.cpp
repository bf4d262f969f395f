/*
 * Gives the strict scanner's refusal its fixed texts, both string literals that need no
 * allocation.
 */
#include "base/json/StrictJSONFailure.h"

namespace norvale {

std::string_view StrictJSONFailure::code() const {
  switch (kind_) {
    case Kind::invalid:
      return "INVALID";
  }
  return "INVALID";
}

const char* StrictJSONFailure::what() const noexcept {
  return "StrictJSONFailure.INVALID";
}

}  // namespace norvale
