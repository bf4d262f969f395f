#pragma once

#include <exception>
#include <nlohmann/json_fwd.hpp>

#include "base/async/Task.h"
#include "features/notes/document/rules/NoteHistoryInitializationObservation.h"

namespace norvale {

// What a history comparison asks of the note and editor it was made for,
// and tells them: whether the comparison still describes them, the editor's
// side of replacing its body, the latest body's read, and what came of it.
// The coordinator owns its host, so the host is alive whenever it is called;
// the host holds the application weakly. Main thread only; a report may
// re-enter the coordinator (retire() included) but must not destroy it.
class NoteHistoryComparisonHost {
 public:
  virtual ~NoteHistoryComparisonHost() = default;

  // --- what the coordinator asks ---
  // The owner and proof still describe the open note and editor.
  virtual bool comparisonCurrent() = 0;
  // The editor could be prepared for a replacement now.
  virtual bool replacementMayBegin() = 0;
  // A replacement already begun could be continued now.
  virtual bool replacementMayContinue() = 0;
  // Asks the editor to prepare for replacing its body.
  virtual Task<bool> prepareReplacement() = 0;
  // Reads the latest note document (the edit right re-checked first).
  virtual Task<nlohmann::json> readLatest() = 0;
  // Installs a note document; true when a new editor document was bound.
  virtual bool beginReplacement(const nlohmann::json& document) = 0;
  // Waits until the editor confirms the new document.
  virtual Task<bool> waitReplacement() = 0;
  // How far the editor's initialisation got.
  virtual NoteHistoryInitializationObservation replacementObservation() = 0;

  // --- what it reports (never after retire()) ---
  // Any signalled change of the notice.
  virtual void historyComparisonChanged() = 0;
  // Once, when the editor confirmed the replaced document.
  virtual void historyComparisonCompleted() = 0;
  // Access to the note was lost.
  virtual void historyAccessDenied(std::exception_ptr error) = 0;
  // A read or replacement failed otherwise.
  virtual void historyReadFailed(std::exception_ptr error) = 0;
};

}  // namespace norvale
