#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"

namespace norvale {

struct RecordingReservation;

// What the re-admission of a recording in a new capture session asks of the
// recording: its epoch, capture run and capture epoch, its session record
// and meeting, the stream it suspends, the service calls, and the ways the
// recording goes on. Main thread only.
class CaptureSessionReadmissionHost {
 public:
  virtual ~CaptureSessionReadmissionHost() = default;

  // Valid, allowed to act and still on epoch `e`.
  virtual bool current(std::int64_t e) const = 0;
  // Still valid, but no longer allowed to act.
  virtual bool stoppedActing() const = 0;
  virtual void invalidate() = 0;
  virtual std::optional<crypto::UUID> captureRun() const = 0;
  // The epoch of the running local capture, if any.
  virtual std::optional<crypto::UUID> captureEpoch() const = 0;
  // The recording drops its audio while the network is away.
  virtual bool discarding() const = 0;
  // The capture session record in force; null when there is none.
  virtual const nlohmann::json* sessionRecord() const = 0;
  virtual const std::string& meetingID() const = 0;
  // Stops the stream's network work (socket, heartbeat, live text) and shows
  // the recording waiting for the network; `localOnly` when the local
  // capture keeps running meanwhile.
  virtual void suspendStream(bool localOnly) = 0;
  // Throws unless `meeting` is still the recording's meeting.
  virtual void checkMeeting(const nlohmann::json& meeting) const = 0;
  // The meeting still grants raw audio, editing and management.
  virtual bool keepsCaptureGrants(const nlohmann::json& meeting) const = 0;
  // The raw names of the recording's sources, in no particular order.
  virtual std::vector<std::string> sources() const = 0;
  // The media clock and the lease clock.
  virtual std::uint64_t nowNS() const = 0;
  virtual std::uint64_t leaseNowNS() const = 0;
  // A guarded service request on epoch `e`.
  virtual Task<nlohmann::json> request(std::string path, std::string method,
                                       std::optional<nlohmann::json> body,
                                       std::optional<std::string> key, std::int64_t e) = 0;
  // Opens the capture session; `guard` throws once the attempt is overtaken.
  virtual Task<nlohmann::json> openSession(std::string path, nlohmann::json body, std::string key,
                                           std::function<void()> guard) = 0;
  // Takes over the session `reply` opened for `draft`; throws when it cannot
  // be used (leaseExpired when its lease ran out meanwhile).
  virtual void adopt(const nlohmann::json& reply, const RecordingReservation& draft,
                     std::optional<crypto::UUID> localEpoch) = 0;
  // Acquires the capture sources again under the input recovery record.
  virtual Task<void> acquire(std::int64_t e) = 0;
  // The recording is back in a session: heartbeat, backlog and live stream
  // start again.
  virtual void resume(std::int64_t e) = 0;
  virtual void fail(std::exception_ptr failure, std::int64_t e,
                    std::optional<crypto::UUID> run) = 0;
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;
};

}  // namespace norvale
