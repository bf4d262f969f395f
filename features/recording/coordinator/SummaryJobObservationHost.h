#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/async/Task.h"
#include "features/recording/coordinator/SummaryProgress.h"

namespace norvale {

class CancellationToken;

// What following a summary job asks of the recording panel that shows it:
// its checks, the guarded reads, the panel's candidate, summary state and
// status line, and what the end of a recording waits for. Main thread only.
class SummaryJobObservationHost {
 public:
  virtual ~SummaryJobObservationHost() = default;

  // Throws staleEpoch unless current on `e` and not cancelled.
  virtual void fence(std::int64_t e, const CancellationToken& cancellation) const = 0;
  // Valid and still on epoch `e`, whether or not it may act.
  virtual bool onEpoch(std::int64_t e) const = 0;
  // The guarded read of `path` in epoch `e`.
  virtual Task<nlohmann::json> read(std::string path, std::int64_t e) = 0;
  // Waits on the lease clock; throws when cancelled.
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;

  // Another job than the end candidate's is followed now.
  virtual void followingJob(const std::string& job) = 0;
  // The panel's candidate: none, or `record` of `job`.
  virtual void clearCandidate() = 0;
  virtual void showCandidate(nlohmann::json record, const std::string& job) = 0;
  // The panel's summary state ("IDLE", "QUEUED", "RUNNING", "READY",
  // "FAILED") and status line; neither publishes.
  virtual void setSummaryState(SummaryProgress state) = 0;
  virtual void setStatus(std::string status) = 0;
  virtual void publish() = 0;
  // The panel's reload offers to read the summary side again.
  virtual void offerSummaryReload() = 0;

  // `job` is the one the end of the recording waits for.
  virtual bool endEligible(const std::string& job) const = 0;
  // `job` ended without a summary to offer: nothing waits for it any more.
  virtual void jobEnded(const std::string& job) = 0;
  // `job`'s summary is in the note; `restored` when it was found so, not
  // seen being written.
  virtual void summaryInNote(const std::string& job, bool restored) = 0;
  // The end of the recording waited for `job`: its candidate goes to the
  // application, which writes it into the note before this returns.
  virtual Task<void> offerEndCandidate(std::string job, std::string candidateID,
                                       std::int64_t expectedRevision) = 0;
  // Following a job in epoch `e` failed with `error`.
  virtual void observationFailed(std::exception_ptr error, std::int64_t e) = 0;
};

}  // namespace norvale
