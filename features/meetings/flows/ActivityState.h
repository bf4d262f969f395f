#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "features/session/rules/DelegateRecords.h"
#include "features/session/rules/NativeSessionLifetime.h"

namespace norvale {

class OrdinaryNoteEntryOperation;

// The meeting-activity state the lifecycle reads. Plain fields; main
// thread.
struct ActivityState {
  // A meeting entry is advancing; screen changes do not withdraw an
  // accepted activity start meanwhile.
  bool meetingEntryAdvancing = false;
  // The operation of a meeting entry that holds the documents still while
  // it clears the screen; a reason for the documents to be inert.
  std::optional<std::string> meetingEntrySettlement;
  // The session meeting activity follows (client serial and its lifetime).
  std::optional<std::uint64_t> activitySessionClient;
  std::optional<NativeSessionLifetime> activitySessionLifetime;
  bool meetingEntryRunning = false;
  // An ordinary note entry in progress, its owner and generation.
  std::shared_ptr<OrdinaryNoteEntryOperation> pendingNoteEntry;
  std::optional<ActivityOwner> pendingNoteOwner;
  std::optional<std::int64_t> pendingNoteGeneration;
  bool pendingNoteCanReconcile = false;
};

}  // namespace norvale
