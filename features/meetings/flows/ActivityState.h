#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "features/session/rules/NativeSessionLifetime.h"

namespace norvale {

// The meeting activity's own state, kept by its owner. Plain fields; main
// thread.
struct ActivityState {
  // The operation of a meeting entry that holds the documents still while
  // it clears the screen; a reason for the documents to be inert.
  std::optional<std::string> meetingEntrySettlement;
  // The session meeting activity follows (client serial and its lifetime).
  std::optional<std::uint64_t> activitySessionClient;
  std::optional<NativeSessionLifetime> activitySessionLifetime;
};

}  // namespace norvale
