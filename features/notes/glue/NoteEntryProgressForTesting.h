#pragma once

#include "features/notes/glue/OrdinaryNoteCreation.h"

namespace norvale {

// Test support: the progress of an ordinary note creation, to stand an entry
// up as running, advancing or resumable the way a test needs it.
inline OrdinaryNoteEntryProgress& noteEntryProgressForTesting(OrdinaryNoteCreation& creation) {
  return creation.progress_;
}

}  // namespace norvale
