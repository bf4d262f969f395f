#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "features/notes/editor/rules/SummaryInputReceipt.h"

namespace norvale {

// What the note rewrite's road through the page asks of the editor host it
// belongs to: the input admission it shares with summaries, the road to the
// page and to the user, and the session's tasks. Main thread only; each call
// may re-enter the host.
class EditorNoteRewriteHost {
 public:
  virtual ~EditorNoteRewriteHost() = default;

  // The session may hand its input to a summary or a rewrite now.
  virtual bool summaryReady() const = 0;
  // The page holds typing not yet saved, or a rewrite's identity.
  virtual bool hasEditorDraft() const = 0;
  // A summary holds the note's input now.
  virtual bool summaryUnderway() const = 0;
  // The pane's view, or a view it lies in, is hidden.
  virtual bool viewHidden() const = 0;
  // Admits the page's input as a summary's is (SummaryEditor has the
  // contract).
  virtual Task<SummaryInputReceipt> prepareSummaryInput(std::string operation,
                                                        std::function<bool()> isCurrent) = 0;
  virtual bool ownsSummaryInput(const SummaryInputReceipt& receipt) const = 0;
  // Sends one frame of `type` to the page of the current session.
  virtual void send(std::string_view type, const nlohmann::json& payload) = 0;
  // Applies the remote changes held back while the input was held.
  virtual void drainRemote() = 0;
  // Tells the user `text`; false when the host went away inside.
  virtual bool status(std::string text) = 0;
  // The protocol failure: the editor starts over.
  virtual void fail() = 0;
};

}  // namespace norvale
