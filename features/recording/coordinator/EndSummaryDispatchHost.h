#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/async/Task.h"
#include "features/recording/coordinator/SummaryProgress.h"

namespace norvale {

// What following the service's summary decision for an ended recording
// asks of the recording panel: its checks, the session read, and the
// panel's summary state, status line and job observation. Main thread only.
class EndSummaryDispatchHost {
 public:
  virtual ~EndSummaryDispatchHost() = default;

  // Valid, on epoch `e` and allowed to act.
  virtual bool current(std::int64_t e) const = 0;
  // The recording lost input the service never confirmed.
  virtual bool inputUnconfirmed() const = 0;

  // The guarded read of `path` in epoch `e` (staleEpoch once it no longer
  // holds).
  virtual Task<nlohmann::json> read(std::string path, std::int64_t e) = 0;
  // Waits on the lease clock; throws when cancelled.
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;

  // The panel's summary state ("IDLE", "QUEUED", "FAILED") and status line;
  // neither publishes.
  virtual void setSummaryState(SummaryProgress state) = 0;
  virtual void setStatus(std::string status) = 0;
  // The notes from the recording did not come about.
  virtual void recordingNotesFailed() = 0;
  virtual void publish() = 0;
  // The service made summary job `job` for the recording of epoch `e`: it
  // is the end's job to follow (asked for by the user when
  // `explicitlyRequested`). Publishes.
  virtual void jobCreated(const std::string& job, std::int64_t e, bool explicitlyRequested) = 0;
  // The session can no longer be read for good: the summary stage failed.
  virtual void dispatchFailed(std::exception_ptr error, std::int64_t e) = 0;
};

}  // namespace norvale
