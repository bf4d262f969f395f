#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/recording/coordinator/EndSummaryCandidate.h"

namespace norvale {

class SummaryApplyHost;
class TaskScope;

// Writes a summary candidate into the meeting's enhanced note.
//
// The end of a recording's candidate is written exactly once: its first
// apply stores an intent whose idempotency key and body are sent unchanged
// until the outcome is settled, and a try after a lost reply asks the
// job first whether the summary is in the note already. A note that holds
// content is overwritten only when the user asked for that summary or the
// content is the system's own last summary; a note whose revision moved is
// left for the user. The panel's apply writes the candidate it shows and,
// when the reply was lost, settles by the job's state.
//
// Main thread only; the tasks it starts run in the scope it is given.
class SummaryApply {
 public:
  struct Environment {
    std::string meetingID;
  };

  SummaryApply(Environment environment, SummaryApplyHost& host, TaskScope& scope);
  SummaryApply(const SummaryApply&) = delete;
  SummaryApply& operator=(const SummaryApply&) = delete;

  // --- The end of a recording's summary, in the application's calling order.
  bool accepts(const EndSummaryCandidate& candidate) const;
  // Says, when nothing was applied yet, that the summary waits for the user.
  void defer(const EndSummaryCandidate& candidate);
  // True once the service confirmed the apply; `beforeDispatch` throws when
  // the caller's hand-off went stale and the request must not leave.
  Task<bool> perform(EndSummaryCandidate candidate, std::function<void()> beforeDispatch);
  std::optional<std::int64_t> confirmedRevision(const EndSummaryCandidate& candidate) const;
  void finish(const EndSummaryCandidate& candidate, bool displayed);

  // --- The stored intent.
  // An apply whose outcome may have reached the service is stored.
  bool intentStored() const { return intent_.has_value(); }
  // An apply, or the hand-off of its candidate, is under way.
  bool active() const { return active_; }
  std::optional<EndSummaryCandidate> storedCandidate() const;
  // Hands the stored intent's candidate to the application again (same key
  // and body); does nothing while an apply is under way.
  void handOnStored();
  // The service says `job`'s summary is in the note: a stored intent of it
  // that is not being applied is settled. True when one was.
  bool settleByAppliedJob(const std::string& job);
  // The user's refresh: asks the service what became of the stored intent;
  // a failure is reported for epoch `e`. Publishes.
  Task<void> refreshStoredOutcome(std::int64_t e);
  // The panel's summary side loads again: asks the same, and says so when
  // the outcome is still unknown.
  Task<void> restoreStoredOutcome();

  // --- The panel's apply.
  // "APPLY_SUMMARY": the stored intent's candidate again, or the panel's
  // candidate written, unless an apply waits for its outcome or the panel
  // is busy.
  void applyCommand(const nlohmann::json& payload);

  // --- The system's own last summary.
  // The enhanced-note revision the meeting's applied summary wrote, when
  // the note is still at it; keeps the earlier value on any doubt; never
  // throws.
  Task<void> learnOwnSummaryRevision(std::int64_t e);
  std::optional<std::int64_t> ownSummaryRevision() const { return ownRevision_; }

 private:
  struct Intent {
    EndSummaryCandidate candidate;
    std::string key;
    nlohmann::json body;
    bool confirmed = false;
    std::optional<std::int64_t> revision;
  };

  bool matchesIntent(const EndSummaryCandidate& candidate) const;
  Task<bool> reconcile(EndSummaryCandidate candidate);
  bool handOnStoredFor(const nlohmann::json& payload);
  Task<void> applyOffered(nlohmann::json payload, std::int64_t e);

  const std::string meetingID_;
  SummaryApplyHost& host_;
  TaskScope& scope_;
  std::optional<Intent> intent_;
  bool active_ = false;
  std::optional<std::int64_t> ownRevision_;
};

}  // namespace norvale
