#pragma once

namespace norvale {

// What a successful system-audio request of the onboarding reports.
enum class OnboardingSystemAudioResult {
  // Other applications' sound demonstrably reached the application's tap.
  accessObserved,
  // Access was requested but not demonstrated.
  requestIssued,
};

}  // namespace norvale
