#pragma once

#include "features/notes/flows/NoteDocumentFlows.h"

namespace norvale {

// Test support: the note state of whichever note flows a test runs with, to
// set up an open note, a kind or a pending flag the way a test needs them.
inline NoteState& noteStateForTesting(NoteDocumentFlows& flows) {
  return flows.ownNoteState();
}

}  // namespace norvale
