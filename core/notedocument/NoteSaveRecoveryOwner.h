#pragma once

#include <cstdint>
#include <string>

#include "core/session/NativeSessionLifetime.h"

namespace norvale {

// Everything one note save belongs to. The client and the editor are named
// by their serials; every step of a save acts only while the application's
// current owner still equals this one. A plain value.
struct NoteSaveRecoveryOwner {
  std::uint64_t client = 0;
  NativeSessionLifetime lifetime;
  std::string actor;
  std::string workspace;
  std::uint64_t editor = 0;
  std::string sessionID;
  std::string documentHandle;
  std::string meetingID;
  std::string kind;
  std::int64_t noteGeneration = 0;
  bool operator==(const NoteSaveRecoveryOwner&) const = default;
};

}  // namespace norvale
