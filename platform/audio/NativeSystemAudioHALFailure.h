#pragma once

#include <cstdint>
#include <exception>

namespace norvale {

// A failed system-audio platform call with its raw status, thrown by a
// SystemAudioTapHAL that preserves status (the onboarding access proof).
class NativeSystemAudioHALFailure : public std::exception {
 public:
  explicit NativeSystemAudioHALFailure(std::int32_t status) noexcept : status_(status) {}
  std::int32_t status() const noexcept { return status_; }
  const char* what() const noexcept override { return "system audio platform call failed"; }

 private:
  std::int32_t status_;
};

}  // namespace norvale
