#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/bridge/Binding.h"
#include "platform/web/PageFunctionCall.h"

namespace norvale {

class WKDocumentModality;

// What the summary hand-off sees of the editor's session at one moment.
struct EditorSummarySession {
  std::optional<Binding> binding;
  bool stopped = false;
  bool ready = false;
  bool applied = false;
  bool readOnly = true;
  // The page's input is held by a modal surface.
  bool inputInhibited = false;
  bool settingsObscured = false;
  // The applied note's kind, revision and order version, where it has them.
  std::optional<std::string> kind;
  std::optional<std::int64_t> revision;
  std::optional<std::int64_t> orderVersion;
  // The draft's latest revision.
  std::int64_t localRevision = 0;
  // Neither the chat's undo nor an unsaved draft is pending.
  bool draftSettled = false;
  // Nothing else holds or changes the document: no remote failure, a known
  // history with no request pending, the draft settled, no snapshot
  // outstanding and no remote copy waiting.
  bool quiet = false;
  bool snapshotOutstanding = false;
  // The page's input is held for a save's result on its way in.
  bool deliveringSave = false;
};

// What the note editor's summary hand-off asks of the host it belongs to.
// Main thread only.
class EditorSummaryHandOffHost {
 public:
  virtual ~EditorSummaryHandOffHost() = default;

  virtual EditorSummarySession summarySession() const = 0;
  // Calls the page of the current session; none when there is none, the
  // call failed, or the web view or the session changed or stopped before
  // the answer came.
  virtual Task<std::optional<nlohmann::json>> callSessionPage(PageFunctionCall call) = 0;
  // The page's document modality: made on first use, kept for the host's
  // life; null while not made.
  virtual WKDocumentModality& documentModality() = 0;
  virtual const WKDocumentModality* madeDocumentModality() const = 0;
  // Holds the page's input for the admitted summary operation.
  virtual void inhibitInput() = 0;
  // Applies the remote changes held back while the slot was taken.
  virtual void drainRemote() = 0;
  // How long a new session may take to start, in seconds.
  virtual double initializationTimeout() const = 0;
};

}  // namespace norvale
