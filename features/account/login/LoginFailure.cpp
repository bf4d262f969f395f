/*
 * Pairs a failed login step with its underlying error and converts steps to and from their names,
 * with rawValue() as the single source of the spelling.
 */
#include "features/account/login/LoginFailure.h"

#include <utility>

#include "base/check/Verify.h"

namespace norvale {

std::string_view LoginFailure::rawValue(Stage stage) noexcept {
  switch (stage) {
    case Stage::listener:
      return "listener";
    case Stage::start:
      return "start";
    case Stage::browser:
      return "browser";
    case Stage::callback:
      return "callback";
    case Stage::exchange:
      return "exchange";
    case Stage::credentialStorage:
      return "credentialStorage";
  }
  return "listener";
}

std::optional<LoginFailure::Stage> LoginFailure::stageFromRawValue(std::string_view raw) noexcept {
  for (Stage stage : allStages) {
    if (rawValue(stage) == raw) return stage;
  }
  return std::nullopt;
}

LoginFailure::LoginFailure(Stage stage, std::exception_ptr underlying)
    : stage_(stage), underlying_(std::move(underlying)) {
  // Checked after the move, on the member, because the parameter has been moved from.
  VERIFY(underlying_ != nullptr);
}

const char* LoginFailure::what() const noexcept {
  // Returning data() as a C string works because rawValue() yields views of whole string literals,
  // which are null-terminated.
  return rawValue(stage_).data();
}

}  // namespace norvale
