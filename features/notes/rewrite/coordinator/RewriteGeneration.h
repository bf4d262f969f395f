#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Clock.h"
#include "base/async/Task.h"
#include "features/notes/rewrite/NoteRewritePhase.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

// The road from a taken-up intent and the editor's target to a candidate the
// user can review: the target lease, the candidate job, its polls and the
// candidate read. Each request's body and idempotency key are made once and
// kept, so a replay after an unknown outcome repeats exactly the same
// request. Lease and candidate lifetimes are the service's and count in real
// elapsed time, so they are measured on the continuous clock: a suspend
// cannot make an expired lease or proposal look live.
//
// Every step throws on failure: HTTPFailure(0) for a reply or precondition
// that fails its check, NoteRewriteDomainFailure for the rewrite's own
// refusals, or whatever `call` threw. A step that finds `live` false after a
// wait stops quietly or throws a failure its stale caller ignores.
// Main thread only.
class RewriteGeneration {
 public:
  using Call = ServiceCall;

  struct Hooks {
    Call call;
    const Clock* clock = nullptr;
    // The step is still wanted: the note is current, the editor alive and
    // no newer step started.
    std::function<bool()> live;
    // A visible change of phase, message and stage.
    std::function<void(NoteRewritePhase phase, std::string message,
                       std::optional<std::string> stage)>
        set;
    // Fresh lower-case UUIDs for idempotency keys.
    std::function<std::string()> newKey;
  };

  // How generation ended when it did not throw.
  enum class Outcome { stale, canceled, noChange, proposed };

  RewriteGeneration(std::string meeting, std::string kind, nlohmann::json intent)
      : meeting_(std::move(meeting)), kind_(std::move(kind)), intent_(std::move(intent)) {}

  // The most job reads before generation gives up; one a second.
  static constexpr int maximumPolls = 125;

  // Keeps the editor's target answer and makes the lease request from it.
  void targetChosen(nlohmann::json witness, const Hooks& hooks);
  // Reserves the target, then generates.
  Task<Outcome> reserveAndGenerate(Hooks hooks);
  // Starts (or replays) the candidate job and waits for its candidate.
  Task<Outcome> generate(Hooks hooks);
  // Before a stop: repeats the last request that may have moved the intent
  // on and whose answer is not known (the candidate request while no job
  // is known, else the lease while no candidate request exists), with its
  // own body and key, and takes the intent version it reports. Sends
  // nothing when no such request was made.
  Task<void> resolveIntentVersion(Hooks hooks);

  const nlohmann::json& intent() const { return intent_; }
  std::int64_t intentVersion() const { return intentVersion_; }
  const std::optional<nlohmann::json>& witness() const { return witness_; }
  const std::optional<nlohmann::json>& candidate() const { return candidate_; }
  // On the continuous clock; meaningful only with a candidate.
  Nanoseconds candidateDeadline() const { return candidateDeadline_; }
  const std::optional<std::string>& jobID() const { return jobID_; }
  bool hasLeaseRequest() const { return leaseBody_.has_value(); }
  bool hasDraftRequest() const { return draftBody_.has_value(); }

  // The checks of a candidate read for `id`, `version` and `job`.
  bool validCandidate(const nlohmann::json& candidate, const std::string& id, std::int64_t version,
                      const std::string& job) const;

 private:
  std::string meeting_;
  std::string kind_;
  nlohmann::json intent_;
  std::int64_t intentVersion_ = 1;
  std::optional<nlohmann::json> witness_;
  std::optional<nlohmann::json> leaseBody_;
  std::optional<std::string> leaseKey_;
  std::optional<Nanoseconds> leaseStarted_;
  bool leaseAttempted_ = false;
  bool draftAttempted_ = false;
  std::optional<nlohmann::json> draftBody_;
  std::optional<std::string> draftKey_;
  std::optional<std::string> jobID_;
  std::optional<nlohmann::json> candidate_;
  Nanoseconds candidateDeadline_{0};
};

}  // namespace norvale
