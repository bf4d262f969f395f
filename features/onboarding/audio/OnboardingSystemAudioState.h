#pragma once

#include <string_view>

namespace norvale {

// Where the system-audio access check stands, as the audio setup page shows
// it. The raw value is its wire form in the page state.
enum class OnboardingSystemAudioState {
  notRequested,
  requesting,
  awaitingTest,
  accessObserved,
  requestIssued,
  unconfirmed,
};

// "NOT_REQUESTED", "REQUESTING", "AWAITING_TEST", "ACCESS_OBSERVED",
// "REQUEST_ISSUED" or "UNCONFIRMED".
std::string_view rawValue(OnboardingSystemAudioState state) noexcept;

}  // namespace norvale
