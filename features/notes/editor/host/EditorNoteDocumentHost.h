#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/async/Task.h"

namespace norvale {

// What the document as the page shows it asks of the editor host it belongs
// to: the road to the page and to the user, the page's history and loading
// cover, the session's tasks and the note documents' callbacks. Main thread
// only; each call may re-enter the host, or destroy it.
class EditorNoteDocumentHost {
 public:
  virtual ~EditorNoteDocumentHost() = default;

  // Sends one frame of `type` to the page of the current session.
  virtual void send(std::string_view type, const nlohmann::json& payload) = 0;
  // Tells the user `text`; false when the host went away inside.
  virtual bool status(std::string text) = 0;
  // The protocol failure: the editor starts over.
  virtual void fail() = 0;
  // A new document makes the page's undo and redo state obsolete.
  virtual void resetHistory() = 0;
  // The page holds typing not yet saved, or anything else of its own.
  virtual bool hasEditorDraft() const = 0;
  // The page applied a document; `initial` for the session's first.
  virtual void revealLoadedBody(bool initial) = 0;
  virtual void finishInitialAdmission() = 0;
  // Runs `task` among the document session's tasks.
  virtual void spawn(Task<void> task) = 0;

  // --- the note documents' callbacks ---
  virtual void saveApplied(std::string editID, std::int64_t localRevision, std::string session) = 0;
  virtual void saveRejected(std::string editID, std::int64_t localRevision,
                            std::string session) = 0;
  // The input held for a recovered save was given back at `localRevision`.
  virtual void recoveryInputRelease(std::int64_t localRevision) = 0;
  // The session's first document is shown: a rewrite may bind to it.
  virtual void rewriteBindingAccepted() = 0;
};

}  // namespace norvale
