#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

// One admitted command of the recipe editor page: its action, the whole
// payload as posted (editing generation and draft included) and the
// envelope's context epoch, which the host still compares with its state.
struct RecipeEditorCommand {
  std::string action;
  nlohmann::json payload;
  std::int64_t contextEpoch = 0;
};

// Admits the recipe editor page's posted texts: at most 256 KiB of strict
// JSON in the envelope {protocol_version 1, nonce, seq, context_epoch,
// action, payload}, this document's nonce, a sequence number above the last
// admitted one (gaps allowed) and a payload that validRecipeEditorCommand
// accepts. At most 40 messages in any rolling second; a message refused for
// its content still counts, one refused for the rate does not.
//
// Throws BridgeFailure: rateLimit when the second is full, badFrame for every
// other refusal but the parser's own. Main thread only; one per page document.
class RecipeEditorValidator {
 public:
  static constexpr std::size_t messageLimit = 262'144;
  static constexpr std::size_t ratePerSecond = 40;

  // `clock` gives seconds; the system uptime when empty.
  explicit RecipeEditorValidator(std::string nonce, std::function<double()> clock = {});

  const std::string& nonce() const { return nonce_; }
  std::int64_t lastSequence() const { return last_; }

  RecipeEditorCommand admit(std::string_view message);

 private:
  std::string nonce_;
  std::function<double()> clock_;
  std::int64_t last_ = 0;
  std::vector<double> arrivals_;
};

}  // namespace norvale
