/*
 * Maps the platform's microphone status to the page's state, and that state to its wire text.
 */
#include "features/onboarding/audio/OnboardingMicrophoneState.h"

namespace norvale {

std::string_view rawValue(OnboardingMicrophoneState state) noexcept {
  // There is no default label, so compilers that check enum switches can point out a newly added
  // state.
  switch (state) {
    case OnboardingMicrophoneState::unknown:
      return "UNKNOWN";
    case OnboardingMicrophoneState::notDetermined:
      return "NOT_DETERMINED";
    case OnboardingMicrophoneState::restricted:
      return "RESTRICTED";
    case OnboardingMicrophoneState::denied:
      return "DENIED";
    case OnboardingMicrophoneState::authorized:
      return "AUTHORIZED";
  }
  // Reached by a value cast from outside the enumerators; without this return the function would
  // run off its end.
  return "UNKNOWN";
}

OnboardingMicrophoneState onboardingMicrophoneState(MicrophoneAuthorizationStatus status) noexcept {
  switch (status) {
    case MicrophoneAuthorizationStatus::notDetermined:
      return OnboardingMicrophoneState::notDetermined;
    case MicrophoneAuthorizationStatus::restricted:
      return OnboardingMicrophoneState::restricted;
    case MicrophoneAuthorizationStatus::denied:
      return OnboardingMicrophoneState::denied;
    case MicrophoneAuthorizationStatus::authorized:
      return OnboardingMicrophoneState::authorized;
  }
  // The same guard for the platform's status: an unlisted value is shown as unknown, not as a
  // permission.
  return OnboardingMicrophoneState::unknown;
}

}  // namespace norvale
