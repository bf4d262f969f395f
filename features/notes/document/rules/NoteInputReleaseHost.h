#pragma once

#include <exception>
#include <nlohmann/json_fwd.hpp>

#include "base/async/Task.h"
#include "features/notes/document/rules/NoteInputReleaseObservation.h"

namespace norvale {

// What lifting the editor's input hold after a confirmed save asks of the
// note and editor it was made for, and tells them: whether the save still
// describes them, the editor's releases, the latest body's read and
// installation, and what came of it. The coordinator owns its host, so the
// host is alive whenever it is called; the host holds the application
// weakly. Main thread only; a report may re-enter the coordinator (retire()
// included) but must not destroy it.
class NoteInputReleaseHost {
 public:
  virtual ~NoteInputReleaseHost() = default;

  // --- what the coordinator asks ---
  // The save's owner still describes the open note and editor.
  virtual bool releaseCurrent() = 0;
  // The latest body could be loaded now.
  virtual bool latestReady() = 0;
  // Delivers the release after the confirmed save.
  virtual Task<NoteInputReleaseObservation> releaseInput() = 0;
  // Prepares the editor for replacing its body by the latest one.
  virtual Task<bool> prepareLatest() = 0;
  // Reads the latest note document (the edit right re-checked first).
  virtual Task<nlohmann::json> readLatest() = 0;
  // Releases the editor's hold after a failed load of the latest body.
  virtual Task<NoteInputReleaseObservation> releaseAfterFailedLatest() = 0;

  // --- what it reports (never after retire()) ---
  // Any signalled change of the notice.
  virtual void inputReleaseChanged() = 0;
  // Once, when the release is finished.
  virtual void inputReleaseCompleted() = 0;
  // Installs a freshly read note document; true when installed.
  virtual bool installLatest(const nlohmann::json& document) = 0;
  // Access to the note was lost while loading the latest body.
  virtual void inputReleaseAccessDenied(std::exception_ptr error) = 0;
  // Any other failure of loading the latest body.
  virtual void inputReleaseReadFailed(std::exception_ptr error) = 0;
};

}  // namespace norvale
