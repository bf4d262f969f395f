#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/async/Task.h"
#include "features/recording/coordinator/EndSummaryCandidate.h"

namespace norvale {

// The recording coordinator's side of writing an end-of-recording summary
// into the note, in the order the application calls it: acceptsEndSummary
// before every step; performEndSummary with a check the coordinator runs
// right before its apply request leaves; on success confirmedSummaryRevision,
// then finishEndSummary (or deferEndSummary first when the reloaded note was
// not shown). Main thread only; every call may publish the panel state.
class EndSummaryFlow {
 public:
  virtual ~EndSummaryFlow() = default;

  virtual bool acceptsEndSummary(const EndSummaryCandidate& candidate) const = 0;
  // Says, when nothing was applied yet, that the summary waits for the user.
  virtual void deferEndSummary(const EndSummaryCandidate& candidate) = 0;
  // True once the service confirmed the apply; `beforeDispatch` throws when
  // the caller's hand-off went stale and the request must not leave.
  virtual Task<bool> performEndSummary(EndSummaryCandidate candidate,
                                       std::function<void()> beforeDispatch) = 0;
  virtual std::optional<std::int64_t> confirmedSummaryRevision(
      const EndSummaryCandidate& candidate) const = 0;
  virtual void finishEndSummary(const EndSummaryCandidate& candidate, bool displayed) = 0;
  // An apply whose outcome may have reached the service is stored.
  virtual bool endApplyIntentStored() const = 0;
};

}  // namespace norvale
