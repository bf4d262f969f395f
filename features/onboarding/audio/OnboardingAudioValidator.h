#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "features/onboarding/audio/OnboardingAudioCommand.h"

namespace norvale {

// Admits the messages the audio setup page posts, for one page document.
//
// Every text is untrusted. A text is strict JSON of at most `parseLimit`
// bytes. The ready report is exactly {"version": 1, "action": "READY"}; every
// other command is exactly {"version": 1, "nonce": <this document's nonce>,
// "action": <one of the page's actions>}. Anything else is refused: the
// refusal is reported through log::reportBadMessage under `pane` with its
// reason (never the message), and nothing of the message is kept.
//
// Main thread only; calls nothing outside itself but the log.
class OnboardingAudioValidator {
 public:
  static constexpr std::string_view pane = "onboardingAudio";
  static constexpr std::size_t parseLimit = 4096;

  explicit OnboardingAudioValidator(std::string nonce);

  const std::string& nonce() const { return nonce_; }

  // A text as the page posted it.
  std::optional<OnboardingAudioCommand> admitText(std::string_view text) const;
  // A message already parsed.
  std::optional<OnboardingAudioCommand> admit(const nlohmann::json& message) const;

 private:
  std::string nonce_;
};

}  // namespace norvale
