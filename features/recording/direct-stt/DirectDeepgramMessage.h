#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>

#include "features/recording/direct-stt/DirectDeepgramResult.h"

namespace norvale {

// The reader of the provider's stream messages. Every message is untrusted:
// it is size-checked, parsed strictly (duplicate keys refused) and read with
// exact types; whatever breaks a rule throws
// DirectDeepgramFailure(invalidResult). Stateless; any thread.
class DirectDeepgramMessage {
 public:
  static constexpr std::size_t maximumBytes = 262144;

  DirectDeepgramMessage() = delete;

  // The message's JSON object, which has a string "type".
  static nlohmann::json read(std::span<const std::uint8_t> bytes);
  static const std::string& type(const nlohmann::json& message);

  // The result of a "Results" message, or nothing when its transcript is
  // blank.
  static std::optional<DirectDeepgramResult> result(const nlohmann::json& message);
};

}  // namespace norvale
