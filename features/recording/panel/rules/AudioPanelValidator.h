#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/async/Clock.h"
#include "base/bridge/AudioCommand.h"

namespace norvale {

// Admits the commands the recording panel page posts for one panel.
//
// Owns the panel's nonce, the "seq" of the last admitted command and the
// uptime readings of the messages counted by the rate limit within the last
// second (at most 40). Every text is untrusted. Admission is one fixed
// pipeline: rate limit, strict parse under 516 KiB, the six envelope keys
// exactly ("protocol_version" 1, this nonce, a "seq" above the last admitted
// one, a "context_epoch" of at least 1, the action, the payload object), the
// 16 KiB limit for every action but the three large ones, then the payload
// rules of the action. A refusal throws BridgeFailure (rateLimit or
// badFrame) or passes on the JSON reader's error; callers drop the message.
// A refused message still counts towards the rate limit (unless the rate
// limit refused it) and never uses up a sequence number.
//
// Main thread only; no locks; calls nothing outside itself.
class AudioPanelValidator {
 public:
  static constexpr std::size_t messagesPerSecond = 40;
  static constexpr std::size_t parseLimit = 528384;
  static constexpr std::size_t messageLimit = 16384;

  // Reads the system uptime.
  explicit AudioPanelValidator(std::string nonce);
  // `clock` is read on its uptime clock and must outlive the validator.
  AudioPanelValidator(std::string nonce, const Clock& clock);

  const std::string& nonce() const { return nonce_; }
  std::int64_t lastSequence() const { return lastSequence_; }

  AudioCommand admit(std::string_view text);

 private:
  std::string nonce_;
  std::int64_t lastSequence_ = 0;
  std::deque<Nanoseconds> arrivals_;
  const Clock& clock_;
};

// The payload rules of one panel action, the envelope aside.
bool audioPayloadAccepted(const std::string& action, const nlohmann::json& payload);

}  // namespace norvale
