#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "base/async/Task.h"

namespace norvale {

// What a recording flow tells and asks the application of the note it
// records for: each panel state it publishes, the panel's transcript
// language block, the note title's autosave while a capture session is made
// and whether the editor can prepare the raw notes. Main thread only;
// called synchronously from inside the flow's operations, so it must not
// destroy the flow.
class RecordingNoteHost {
 public:
  virtual ~RecordingNoteHost() = default;

  // Given the state itself, to keep without a copy.
  virtual void statePublished(nlohmann::json state) = 0;
  // The panel's transcript language block; none while its settings owner
  // has none.
  virtual std::optional<nlohmann::json> transcriptLanguageBlock() = 0;
  // Suspends the open note's title autosave and gives the action that lifts
  // the suspension; none without a note.
  virtual Task<std::optional<std::function<void()>>> suspendTitleAutosave() = 0;
  virtual bool canPrepareEnhance() const = 0;
};

}  // namespace norvale
