#pragma once

#include <cstdint>
#include <memory>

namespace norvale {

class APIClient;
class NoteDocumentEnvironment;
class NoteDocumentOwner;
class NoteSaveEnvelope;

// Starts the input release after a save the editor applied: builds the
// release coordinator with closures over the editor, the client and the
// application's checks, and keeps it in NoteState::noteInputRelease until
// it finishes or is retired.
//
// Main thread. Closures and callbacks hold the environment weakly and act only
// while the slot still holds their coordinator.
class InputReleaseGlue {
 public:
  InputReleaseGlue(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner);

  void beginNoteInputRelease(const NoteSaveEnvelope& envelope, std::int64_t observed,
                             bool recoveryWasVisible);

 private:
  NoteDocumentEnvironment& environment_;
  NoteDocumentOwner& owner_;
};

}  // namespace norvale
