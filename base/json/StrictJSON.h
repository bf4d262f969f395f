#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>

namespace norvale {

// The entry every pane validator, client and store uses to read JSON from
// outside, each with its own byte limit. Runs StrictJSONScanner::parse; every
// refusal becomes BridgeFailure(badFrame). Stateless; callable from any thread.
class StrictJSON {
 public:
  StrictJSON() = delete;

  static nlohmann::json parse(std::string_view data, std::size_t limit);
  static nlohmann::json parse(std::span<const std::uint8_t> data, std::size_t limit);
};

}  // namespace norvale
