#pragma once

#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "features/notes/document/rules/NoteHistoryComparisonProof.h"

namespace norvale {

class EditorHistoryComparisonHost;
struct EditorHostState;

// The editor host's guarded hand-off of its document to the history
// comparison: whether a comparison proof still names the session, draft
// and revision it was made for with nothing in flight or holding the page,
// the page's own check of it, and whether a still untouched session may
// take a note from the history in place of the one it opened with.
//
// It reads the session from the host's state. Main thread only; a page
// answer that comes after the hand-off is gone, or after the web view, the
// proof or the covering surfaces changed, is a no.
class EditorHistoryComparison {
 public:
  EditorHistoryComparison(EditorHostState& state, EditorHistoryComparisonHost& host);
  EditorHistoryComparison(const EditorHistoryComparison&) = delete;
  EditorHistoryComparison& operator=(const EditorHistoryComparison&) = delete;

  bool owns(const NoteHistoryComparisonProof& proof) const;
  // Asks the page whether `operation` may go on under `proof`.
  Task<bool> preflight(std::string operation, NoteHistoryComparisonProof proof);
  bool replacementReady(std::string_view session, std::string_view handle,
                        std::string_view nonce) const;

 private:
  EditorHostState& state_;
  EditorHistoryComparisonHost& host_;
  // Last: a page answer that outlives the hand-off finds it gone.
  WeakPtrFactory<EditorHistoryComparison> weakFactory_{this};
};

}  // namespace norvale
