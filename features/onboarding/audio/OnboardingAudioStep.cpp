/*
 * Converts a setup step to and from its text, matching case exactly and giving no step for other
 * text.
 */
#include "features/onboarding/audio/OnboardingAudioStep.h"

namespace norvale {

std::string_view rawValue(OnboardingAudioStep step) noexcept {
  switch (step) {
    case OnboardingAudioStep::microphone:
      return "MICROPHONE";
    case OnboardingAudioStep::systemAudio:
      return "SYSTEM_AUDIO";
  }
  // Reached only by a value that has no case above.
  return "MICROPHONE";
}

std::optional<OnboardingAudioStep> onboardingAudioStepFromRawValue(std::string_view text) noexcept {
  if (text == "MICROPHONE") return OnboardingAudioStep::microphone;
  if (text == "SYSTEM_AUDIO") return OnboardingAudioStep::systemAudio;
  return std::nullopt;
}

}  // namespace norvale
