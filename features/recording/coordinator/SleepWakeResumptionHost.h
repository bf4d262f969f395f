#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"

namespace norvale {

class AudioCaptureFailure;
class CancellationToken;

// What the resumption after the machine's sleep asks of the recording it
// parks and carries on: the capture driver's wake and interruption signals,
// the work that stops for the sleep, the session read and capture after the
// wake, and the ways the recording goes on. Main thread only.
class SleepWakeResumptionHost {
 public:
  virtual ~SleepWakeResumptionHost() = default;

  // The recording is still on epoch `e`, and still capture run `run`.
  virtual bool current(std::int64_t e) const = 0;
  virtual bool onRun(const std::optional<crypto::UUID>& run) const = 0;
  // Throws staleEpoch unless current on `e` and not cancelled.
  virtual void fence(std::int64_t e, const CancellationToken& cancellation) const = 0;
  // Stops the re-admission and the network work, leaves the capture driver
  // as the sleep left it and shows the recording waiting for the wake.
  virtual void park() = 0;
  // The capture driver's wake signal and interruption window; each returns
  // the closure that removes it.
  virtual std::function<void()> observeWake(std::function<void()> woke) = 0;
  virtual std::function<void()> beginInterruptionWindow(
      std::function<void(AudioCaptureFailure)> interrupted) = 0;
  // The recording still waits for the network (as a parked one does).
  virtual bool waitingForNetwork() const = 0;
  // Shows that the recording resumes after the wake.
  virtual void showResuming() = 0;
  virtual std::string sessionID() const = 0;
  // Reads the capture session, repeating while it fails for a passing cause.
  virtual Task<nlohmann::json> readSession(std::string sid, std::int64_t e) = 0;
  // Takes the session's current lease; throws when it is not the recording's.
  virtual void adoptLeaseSnapshot(const nlohmann::json& record, const std::string& sid) = 0;
  // Acquires the capture sources again.
  virtual Task<void> acquire(std::int64_t e) = 0;
  // The sources are back: the recording reconnects its live stream.
  virtual void resumeRecording(std::int64_t e) = 0;
  // An END that arrived meanwhile is carried out now.
  virtual void end(std::int64_t e, bool stopWithoutSummary) = 0;
  // A recording that drops its audio when the network is away, and whose
  // capture lease has run out.
  virtual bool discarding() const = 0;
  virtual bool leaseRanOut() const = 0;
  // The recording goes on in a new capture session; an END that arrived
  // meanwhile (`stopRequested`) stops it there.
  virtual void readmit(std::int64_t e, bool stopRequested) = 0;
  virtual void fail(std::exception_ptr failure, std::int64_t e,
                    std::optional<crypto::UUID> run) = 0;
  virtual void publish() = 0;
};

}  // namespace norvale
