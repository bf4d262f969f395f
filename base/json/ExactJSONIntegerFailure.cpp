/*
 * Gives the number refusal its fixed texts; both are string literals, so handing them out
 * allocates nothing and cannot throw.
 */
#include "base/json/ExactJSONIntegerFailure.h"

namespace norvale {

std::string_view ExactJSONIntegerFailure::code() const {
  switch (kind_) {
    case Kind::invalidNumber:
      return "INVALID_NUMBER";
  }
  return "INVALID_NUMBER";
}

const char* ExactJSONIntegerFailure::what() const noexcept {
  return "ExactJSONIntegerFailure.INVALID_NUMBER";
}

}  // namespace norvale
