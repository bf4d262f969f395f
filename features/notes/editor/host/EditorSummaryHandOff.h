#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "features/notes/editor/rules/SummaryAdmission.h"
#include "features/notes/editor/rules/SummaryInputReceipt.h"
#include "features/notes/editor/rules/SummaryInputState.h"

namespace norvale {

class EditorSummaryHandOffHost;
struct EditorSummarySlot;

// The note editor's guarded hand-off of its document to a summary: the
// page's input prepared for an operation (asked every 50 ms for up to 15 s
// until it is ready at the draft's latest revision), the document's
// admission to one operation at a time through the page's modality, and
// the wait for a replaced session to take the admitted operation over. A
// receipt or an admission holds only while the session, the note's
// revision and the draft it names still hold.
//
// It keeps who holds the slot in `slot`, which the host's other concerns
// read, and sees the session through its host. Main thread only; a page
// answer that comes after the hand-off is gone, or after the session or
// the slot moved on, is a refusal.
class EditorSummaryHandOff {
 public:
  EditorSummaryHandOff(EditorSummarySlot& slot, EditorSummaryHandOffHost& host);
  EditorSummaryHandOff(const EditorSummaryHandOff&) = delete;
  EditorSummaryHandOff& operator=(const EditorSummaryHandOff&) = delete;

  // One question to the page about its input for `operation`, `prepare`d
  // or only inspected; none when the answer is unusable.
  Task<std::optional<SummaryInputState>> query(std::string operation, bool prepare,
                                               std::optional<std::int64_t> localRevision);
  // Throws SummaryInputFailure: blocked, changed, composing or timedOut.
  Task<SummaryInputReceipt> prepareInput(std::string operation, std::function<bool()> isCurrent);
  bool ownsInput(const SummaryInputReceipt& receipt) const;
  bool canPrepareInput() const;
  // A summary may take the document now.
  bool ready() const;
  Task<std::optional<SummaryAdmission>> acquire(std::string operation);
  bool owns(const SummaryAdmission& admission) const;
  // True once a session after `previousSession` applied its document with
  // the modality still held for `operation`, within the start-up limit.
  Task<bool> awaitReplacement(std::string operation, std::string previousSession,
                              std::function<bool()> isCurrent);
  const std::optional<std::string>& operation() const;
  // Frees the slot when it still names `operation`, then applies the
  // remote changes held back meanwhile.
  bool release(const std::string& operation);

 private:
  EditorSummarySlot& slot_;
  EditorSummaryHandOffHost& host_;
  // Last: a page answer that outlives the hand-off finds it gone.
  WeakPtrFactory<EditorSummaryHandOff> weakFactory_{this};
};

}  // namespace norvale
