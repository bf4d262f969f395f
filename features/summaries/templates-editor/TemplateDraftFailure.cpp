/*
 * Maps each failure kind to a fixed upper-case code, which what() also returns.
 */
#include "features/summaries/templates-editor/TemplateDraftFailure.h"

namespace norvale {

std::string_view TemplateDraftFailure::code() const noexcept {
  switch (kind_) {
    case Kind::invalid:
      return "INVALID";
    case Kind::storage:
      return "STORAGE";
    case Kind::keyUnavailable:
      return "KEY_UNAVAILABLE";
    case Kind::quota:
      return "QUOTA";
    case Kind::stale:
      return "STALE";
    case Kind::unknown:
      return "UNKNOWN";
    case Kind::conflict:
      return "CONFLICT";
    case Kind::unavailable:
      return "UNAVAILABLE";
  }
  // Reached only when kind_ holds none of the listed values.
  return "UNKNOWN";
}

const char* TemplateDraftFailure::what() const noexcept {
  // This needs each code to be a string literal, whose closing zero byte the view does not count.
  return code().data();
}

}  // namespace norvale
