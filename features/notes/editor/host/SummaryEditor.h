#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/notes/editor/rules/SummaryAdmission.h"
#include "features/notes/editor/rules/SummaryInputReceipt.h"

namespace norvale {

// What summary writes, summary-variant switches and navigations that must
// not lose the user's typing ask of the note editor: a two-stage hand-off of
// its document. The preparation asks the page until its input is settled
// and yields a receipt; the admission makes the page inert for one
// operation and yields an admission that callers re-check before every
// step; after the rewritten note was bound, the replacement wait tells when
// it is shown.
//
// Calling order: prepareSummaryInput → ownsSummaryInput (after any await) →
// acquireSummary → ownsSummary before each later step → after the reload,
// awaitSummaryReplacement → on every exit once admitted,
// releaseSummaryOperation, then the application recomputes the editor's
// document modality (which lifts the page's inertness).
//
// Main thread only. The editor lives for the whole run; receipts and
// admissions are plain values that stay valid only while the owns...
// checks say so.
class SummaryEditor {
 public:
  virtual ~SummaryEditor() = default;

  // Whether a summary action may be offered now.
  virtual bool canPrepareSummaryInput() const = 0;
  // Fails with SummaryInputFailure.
  virtual Task<SummaryInputReceipt> prepareSummaryInput(std::string operation,
                                                        std::function<bool()> isCurrent) = 0;
  virtual bool ownsSummaryInput(const SummaryInputReceipt& receipt) const = 0;
  // None when refused; never throws.
  virtual Task<std::optional<SummaryAdmission>> acquireSummary(std::string operation) = 0;
  virtual bool ownsSummary(const SummaryAdmission& admission) const = 0;
  // Whether the editor, bound since to a session other than
  // `previousSession`, shows its first document for the operation in time.
  virtual Task<bool> awaitSummaryReplacement(std::string operation, std::string previousSession,
                                             std::function<bool()> isCurrent) = 0;
  // The operation that holds the editor's summary slot.
  virtual const std::optional<std::string>& summaryOperation() const = 0;
  // The release of a caller's admission: frees the slot when it still names
  // `operation` and then applies the remote changes held back meanwhile.
  // False, changing nothing, when another operation (or none) holds it.
  virtual bool releaseSummaryOperation(const std::string& operation) = 0;
  // Makes the page inert or live again; `completion` hears whether the page
  // confirmed it. The application's modality recomputation after a release.
  virtual void setModalInputInhibited(bool inhibited, bool retry,
                                      std::function<void(bool)> completion) = 0;
  // Called after the editor showed on its status line that its page did not
  // confirm a modal state; the application's handler shows it where the
  // user acts (the recording panel). Empty: nothing beyond the status line.
  virtual void setModalityFailureHandler(std::function<void()> handler) = 0;
};

}  // namespace norvale
