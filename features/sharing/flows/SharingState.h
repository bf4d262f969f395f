#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace norvale {

class SharingPresentation;

// The sharing panel's identity fields and the open presentation; all empty
// while no sharing panel is open. Plain fields; main thread.
struct SharingState {
  std::optional<std::string> sharingMeetingID;
  std::optional<std::string> sharingInstance;
  std::optional<std::int64_t> sharingGeneration;
  // Shared so that holders of the state need not see the presentation.
  std::shared_ptr<SharingPresentation> presentation;
};

}  // namespace norvale
