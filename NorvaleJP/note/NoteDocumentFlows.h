#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/async/Task.h"

namespace norvale {

// What the application lifecycle asks of the note document, save recovery
// and title flows. Main thread only; nothing is thrown.
class NoteDocumentFlows {
 public:
  virtual ~NoteDocumentFlows() = default;

  // Brings the server reachability binding up to date (every publication).
  virtual void prepareConnectionRecovery() = 0;
  // The shell's "noteRecoveryState".
  virtual nlohmann::json noteRecoveryProjection() = 0;
  // The title autosave's projection; none without a title editor.
  virtual std::optional<nlohmann::json> noteTitleProjection() = 0;
  // Re-checks access to the open note; returns when the check finished.
  virtual Task<void> checkAccess() = 0;
  // Whether the note screen may be left (may ask the user in an alert).
  virtual bool confirmDiscard(bool preservingAudio) = 0;
  virtual void showAudioCloseNotice() = 0;
  // Starts creating a note (its own editor and unsaved-work checks first).
  virtual void createNote(bool resetSearchAfterAdmission) = 0;
  // `requestGeneration` was raised.
  virtual void requestGenerationChanged() = 0;
  // Title autosaves still saving (not retired, current, with a draft or a
  // save in flight).
  virtual std::size_t pendingTitleAutosaves() = 0;
  // Starts a save attempt of every pending title autosave and returns when
  // none is saving any more; true when some are still pending afterwards.
  virtual Task<bool> flushTitleAutosaves() = 0;
};

}  // namespace norvale
