#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "features/notes/flows/OrdinaryNoteEntryProgress.h"
#include "features/session/rules/NativeSessionLifetime.h"

namespace norvale {

// The meeting-activity state the lifecycle reads, with the progress of an
// ordinary note entry the note documents keep. Plain fields; main thread.
struct ActivityState : OrdinaryNoteEntryProgress {
  // The operation of a meeting entry that holds the documents still while
  // it clears the screen; a reason for the documents to be inert.
  std::optional<std::string> meetingEntrySettlement;
  // The session meeting activity follows (client serial and its lifetime).
  std::optional<std::uint64_t> activitySessionClient;
  std::optional<NativeSessionLifetime> activitySessionLifetime;
};

}  // namespace norvale
