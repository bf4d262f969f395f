// Not built yet: always empty until sharing is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale {

// The sharing presentation's identity fields; empty while no sharing panel
// is open. Plain fields; main thread.
struct SharingState {
  std::optional<std::string> sharingMeetingID;
  std::optional<std::string> sharingInstance;
  std::optional<std::int64_t> sharingGeneration;
};

}  // namespace norvale
