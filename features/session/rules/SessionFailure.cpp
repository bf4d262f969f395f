/*
 * Gives each failure kind a fixed text, which code() and what() share.
 */
#include "features/session/rules/SessionFailure.h"

namespace norvale {

std::string_view SessionFailure::code() const noexcept {
  switch (kind_) {
    case Kind::invalidConfiguration:
      return "INVALID_CONFIGURATION";
    case Kind::invalidTokens:
      return "INVALID_TOKENS";
    case Kind::ended:
      return "ENDED";
    case Kind::storage:
      return "STORAGE";
  }
  return "STORAGE";
}

const char* SessionFailure::what() const noexcept {
  // code() returns views of whole string literals, so data() is null-terminated and stays valid.
  return code().data();
}

}  // namespace norvale
