#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "features/chat/rules/ChatCommand.h"

namespace norvale {

// Admits the chat page's posted texts as commands: at most 128 KiB of strict
// JSON in the envelope {protocol_version 1, nonce, seq, context_epoch,
// action, payload}, the nonce this pane gave the page, a sequence number
// above the last admitted one, and one of the 30 actions with exactly its
// payload. At most 40 messages, and apart from them 10 size reports, are
// taken within any second; refused ones count too.
//
// Throws BridgeFailure: rateLimit when a window is full, badFrame for every
// other refusal. Main thread only; one per pane for the pane's life.
class ChatValidator {
 public:
  // `clock` gives seconds; the system uptime when empty.
  ChatValidator(std::string nonce, std::function<double()> clock = {});

  const std::string& nonce() const { return nonce_; }
  std::int64_t lastAdmittedSequence() const { return lastSequence_; }

  ChatCommand admit(std::string_view text);

 private:
  std::string nonce_;
  std::function<double()> clock_;
  std::int64_t lastSequence_ = 0;
  std::vector<double> arrivals_;
  std::vector<double> layoutArrivals_;
};

}  // namespace norvale
