#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "features/notes/editor/rules/EditorHistoryAction.h"

namespace norvale {

// The editor page's undo and redo availability as it last reported it
// (HISTORY_STATE), and the one undo or redo request that may be in flight.
// Reports come from admitted page frames; the host passes the draft's
// latest revision as the minimum so that a report older than what the page
// has already shown is not taken. A plain value kept per bound document by
// the editor pane host on the main thread; no I/O, no timing (the host
// expires an unanswered request after 5 seconds).
class EditorHistoryState {
 public:
  const std::optional<std::int64_t>& revision() const { return revision_; }
  bool canUndo() const { return canUndo_; }
  bool canRedo() const { return canRedo_; }
  const std::optional<std::string>& pendingRequestID() const { return pendingRequestID_; }

  // Back to no report and no request, as for a new document.
  void reset();

  // Whether `action` may be requested now: a report no older than
  // `minimumRevision` offers it and no request is pending.
  bool available(EditorHistoryAction action, std::int64_t minimumRevision) const;

  // Starts a request when available(): records `requestID` as pending and
  // returns the reported revision the page must still be at. Otherwise
  // nothing, and nothing changes.
  std::optional<std::int64_t> begin(EditorHistoryAction action, std::int64_t minimumRevision,
                                    std::string requestID);

  // Takes a HISTORY_STATE report. A report carrying the pending request's id
  // settles that request even when the report itself is refused as older
  // than `minimumRevision` or than the stored report.
  bool accept(std::int64_t revision, bool canUndo, bool canRedo,
              const std::optional<std::string>& requestID, std::int64_t minimumRevision);

  // Gives up on the pending request `requestID`: both actions become
  // unavailable until the page reports again. False, changing nothing, when
  // that request is not the pending one.
  bool expire(const std::string& requestID);

 private:
  std::optional<std::int64_t> revision_;
  bool canUndo_ = false;
  bool canRedo_ = false;
  std::optional<std::string> pendingRequestID_;
};

}  // namespace norvale
