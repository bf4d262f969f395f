#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace norvale {

// The error value of every onboarding audio operation: an upper snake case
// check code, the Japanese sentence shown to the user and, when a platform
// audio call failed, its raw status. Thrown as an exception; an immutable
// value, any thread.
class OnboardingAudioPermissionFailure : public std::exception {
 public:
  OnboardingAudioPermissionFailure(std::string code, std::string message,
                                   std::optional<std::int32_t> osStatus = std::nullopt);

  const std::string& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  const std::optional<std::int32_t>& osStatus() const noexcept { return osStatus_; }
  const char* what() const noexcept override { return code_.c_str(); }

  // Turns any error of the system-audio check into an onboarding failure: an
  // onboarding failure is kept as it is, audio capture failures get their
  // own codes, anything else (or no error) the generic check failure.
  static OnboardingAudioPermissionFailure system(const std::exception_ptr& error);

  bool operator==(const OnboardingAudioPermissionFailure& other) const {
    return code_ == other.code_ && message_ == other.message_ && osStatus_ == other.osStatus_;
  }

 private:
  std::string code_;
  std::string message_;
  std::optional<std::int32_t> osStatus_;
};

}  // namespace norvale
