/*
 * Gives each failure kind a fixed text, which code and what share.
 */
#include "features/account/login/OAuthFailure.h"

namespace norvale {

std::string_view OAuthFailure::code() const noexcept {
  switch (kind_) {
    case Kind::configuration:
      return "CONFIGURATION";
    case Kind::invalidResponse:
      return "INVALID_RESPONSE";
    case Kind::invalidCallback:
      return "INVALID_CALLBACK";
    case Kind::cancelled:
      return "CANCELLED";
    case Kind::expired:
      return "EXPIRED";
    case Kind::browserUnavailable:
      return "BROWSER_UNAVAILABLE";
  }
  return "CONFIGURATION";
}

const char* OAuthFailure::what() const noexcept {
  // data() ends in a null byte here only because code returns views of whole string literals; a
  // view of part of a string would break this.
  return code().data();
}

}  // namespace norvale
