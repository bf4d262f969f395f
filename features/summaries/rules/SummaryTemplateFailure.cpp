/*
 * Maps each failure kind to two fixed strings, a bare case name and a prefixed message, both
 * literals with static lifetime, so neither method allocates or throws.
 */
#include "features/summaries/rules/SummaryTemplateFailure.h"

namespace norvale {

std::string_view SummaryTemplateFailure::rawValue(Kind kind) noexcept {
  switch (kind) {
    case Kind::invalid:
      return "invalid";
    case Kind::stale:
      return "stale";
    case Kind::unavailable:
      return "unavailable";
    case Kind::changed:
      return "changed";
  }
  // Reached only by a value outside the four enumerators; `what()` then leaves the case name out
  // instead.
  return "invalid";
}

const char* SummaryTemplateFailure::what() const noexcept {
  switch (kind_) {
    case Kind::invalid:
      return "summary template: invalid";
    case Kind::stale:
      return "summary template: stale";
    case Kind::unavailable:
      return "summary template: unavailable";
    case Kind::changed:
      return "summary template: changed";
  }
  return "summary template";
}

}  // namespace norvale
