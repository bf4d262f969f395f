/*
 * Maps each audio-access state to a fixed string literal, so the returned view stays valid for the
 * whole run.
 */
#include "features/onboarding/audio/OnboardingSystemAudioState.h"

namespace norvale {

std::string_view rawValue(OnboardingSystemAudioState state) noexcept {
  switch (state) {
    case OnboardingSystemAudioState::notRequested:
      return "NOT_REQUESTED";
    case OnboardingSystemAudioState::requesting:
      return "REQUESTING";
    case OnboardingSystemAudioState::awaitingTest:
      return "AWAITING_TEST";
    case OnboardingSystemAudioState::accessObserved:
      return "ACCESS_OBSERVED";
    case OnboardingSystemAudioState::requestIssued:
      return "REQUEST_ISSUED";
    case OnboardingSystemAudioState::unconfirmed:
      return "UNCONFIRMED";
  }
  // Reached only by a value that matches no enumerator, which then reads like the first state.
  return "NOT_REQUESTED";
}

}  // namespace norvale
