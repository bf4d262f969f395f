/*
 * Maps each failure kind to a string literal; what() hands out name().data(), so every result must
 * stay NUL-terminated and outlive the call.
 */
#include "features/session/playback/TranscriptAuthoringFailure.h"

namespace norvale {

std::string_view TranscriptAuthoringFailure::name() const noexcept {
  switch (kind_) {
    case Kind::invalidResponse:
      return "invalidResponse";
    case Kind::tooLarge:
      return "tooLarge";
    case Kind::invalidEdit:
      return "invalidEdit";
    case Kind::stale:
      return "stale";
  }
  return "invalidResponse";
}

}  // namespace norvale
