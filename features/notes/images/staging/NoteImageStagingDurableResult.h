#pragma once

#include <string>

#include "features/notes/images/staging/NoteImageStagingState.h"

namespace norvale {

// What a save left on disk: the saved record's intent and state, and whether
// nothing of the save is left behind (the replaced copy was removed).
struct NoteImageStagingDurableResult {
  std::string intent;
  NoteImageStagingState state = NoteImageStagingState::ready;
  bool cleanupConfirmed = false;

  // The saved state names a request that may now be sent.
  bool durabilityReadyForDispatch() const { return cleanupConfirmed && isUnknown(state); }
};

}  // namespace norvale
