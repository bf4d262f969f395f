#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/session/rules/DelegateRecords.h"

namespace norvale {

class APIClient;
class NoteDocumentEnvironment;
class NoteDocumentOwner;

// Loads one note of one meeting into the note screen: fetches the meeting
// and the note (or, for an implicit entry, lets the notes' content choose
// the kind), checks that both belong to the meeting, workspace and kind
// asked for, and binds the document in the editor with the user's rights.
// A newer load makes older ones stale through the request generation, the
// reload fence and the session; a stale load changes nothing.
//
// Main thread; loads run as tasks of the application's scope and resume on the
// main thread. Replies are untrusted and checked before anything reads them.
class NoteLoading {
 public:
  NoteLoading(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner);

  Task<NoteLoadOutcome> load(std::string id, std::int64_t generation, std::string type,
                             bool preservingDraft, bool implicitHomeEntry,
                             std::optional<std::int64_t> summaryRevealRevision);
  void adoptAuthoritativeNote(const nlohmann::json& meeting, const nlohmann::json& document,
                              const std::string& id, const std::string& type,
                              const std::shared_ptr<APIClient>& client, std::int64_t generation,
                              bool revealSummary);
  // Takes a newer meeting record of the open note (an older version is
  // ignored); the caller publishes.
  void adoptNoteMetadata(const nlohmann::json& meeting);

 private:
  NoteDocumentEnvironment& environment_;
  NoteDocumentOwner& owner_;
};

}  // namespace norvale
