#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "features/recording/rules/AudioFlowAPI.h"

namespace norvale {

class AudioPlaybackQueue;

// What a recording's playback asks of the coordinator that shows it: the
// conditions a playback runs under, the transcript it seeks in, the guarded
// requests, its clock and audio output and the panel it reports to. Main
// thread only.
class RecordingPlaybackHost {
 public:
  virtual ~RecordingPlaybackHost() = default;

  // Valid and still on epoch `e`, whether or not it may act.
  virtual bool onEpoch(std::int64_t e) const = 0;
  // Valid, on epoch `e` and allowed to act.
  virtual bool current(std::int64_t e) const = 0;
  virtual bool canAct() const = 0;
  // Ends the coordinator for good (a playback found it may no longer act).
  virtual void invalidate() = 0;
  // A capture control is pending, or a recording is being set up, runs or
  // is being closed: no playback starts.
  virtual bool recordingHoldsPlayback() const = 0;
  // Valid, may act, has transcript and playback access, is not busy (when
  // `checkBusy`), has no open transcript draft and no recording holds
  // playback.
  virtual bool playbackPermitted(bool checkBusy) const = 0;

  // The transcript rows shown, and the revision a selection of them names.
  virtual const std::vector<nlohmann::json>& transcriptRows() const = 0;
  virtual std::int64_t transcriptPlaybackRevision() const = 0;

  // The coordinator's guarded request (refused unless current on `e`).
  virtual Task<nlohmann::json> request(std::string path, std::string method,
                                       std::optional<nlohmann::json> body,
                                       std::optional<std::string> key,
                                       std::optional<AudioFlowAPI::Query> query,
                                       std::int64_t e) = 0;
  // A failed service call, for the connection's health.
  virtual void reportTransport(const std::exception_ptr& error) = 0;
  // Waits on the coordinator's clock; throws when cancelled.
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;
  // The lease clock, in nanoseconds: a transcript target's lifetime runs
  // on it.
  virtual std::uint64_t leaseNowNS() const = 0;
  // The audio output of one playback; throws AudioCaptureFailure
  // (deviceUnavailable) when there is none.
  virtual std::unique_ptr<AudioPlaybackQueue> makeQueue() = 0;

  // The panel's status line.
  virtual void setStatus(std::string status) = 0;
  virtual void publish() = 0;
};

}  // namespace norvale
