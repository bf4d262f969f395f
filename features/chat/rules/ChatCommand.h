#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace norvale {

// A command the chat page posted, already admitted by the pane's validator:
// the pane context epoch it was posted under, its action and its payload
// object. A plain value.
struct ChatCommand {
  std::int64_t contextEpoch = 0;
  std::string action;
  nlohmann::json payload = nlohmann::json::object();
};

}  // namespace norvale
