#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace norvale {

// One service event of the capture socket whose envelope was admitted: its
// type, its sequence number and its payload (an empty object when the
// event carried none or no object). The payload is still unchecked.
struct CaptureSocketEvent {
  std::string type;
  std::int64_t sequence = 0;
  nlohmann::json payload;
};

}  // namespace norvale
