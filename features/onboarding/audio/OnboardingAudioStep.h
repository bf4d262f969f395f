#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// The step the onboarding audio page shows. The raw value is its wire form in
// the page state; equality goes by the case.
enum class OnboardingAudioStep {
  microphone,
  systemAudio,
};

// "MICROPHONE" or "SYSTEM_AUDIO".
std::string_view rawValue(OnboardingAudioStep step) noexcept;
// Exact, case-sensitive match of a raw value; anything else gives nothing.
std::optional<OnboardingAudioStep> onboardingAudioStepFromRawValue(std::string_view text) noexcept;

}  // namespace norvale
