#pragma once

#include <string_view>

#include "platform/audio/MicrophoneAuthorization.h"

namespace norvale {

// The microphone authorisation as the audio setup page shows it; `unknown`
// until it was read, and for a platform status outside the four known ones.
// The raw value is its wire form in the page state.
enum class OnboardingMicrophoneState { unknown, notDetermined, restricted, denied, authorized };

// "UNKNOWN", "NOT_DETERMINED", "RESTRICTED", "DENIED" or "AUTHORIZED".
std::string_view rawValue(OnboardingMicrophoneState state) noexcept;
OnboardingMicrophoneState onboardingMicrophoneState(MicrophoneAuthorizationStatus status) noexcept;

}  // namespace norvale
