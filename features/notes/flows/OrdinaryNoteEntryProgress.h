#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "features/session/rules/DelegateRecords.h"

namespace norvale {

class OrdinaryNoteEntryOperation;

// How far an ordinary note entry got: the ordinary note creation runs the
// entry and keeps these as its own, the meeting activity reads them before
// it starts or withdraws an activity. Plain fields; main thread.
struct OrdinaryNoteEntryProgress {
  // A meeting entry is advancing; screen changes do not withdraw an
  // accepted activity start meanwhile.
  bool meetingEntryAdvancing = false;
  bool meetingEntryRunning = false;
  // An ordinary note entry in progress, its owner and generation.
  std::shared_ptr<OrdinaryNoteEntryOperation> pendingNoteEntry;
  std::optional<ActivityOwner> pendingNoteOwner;
  std::optional<std::int64_t> pendingNoteGeneration;
  bool pendingNoteCanReconcile = false;
};

}  // namespace norvale
