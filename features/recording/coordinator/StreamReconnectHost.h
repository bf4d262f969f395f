#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"

namespace norvale {

class AudioFlowSocket;
class CancellationToken;

// What the reconnect of the live stream asks of the recording whose stream
// it connects again: the checks it runs under, the connection it drops and
// opens, the capture session it reconciles with, and where an attempt that
// cannot go on ends. Main thread only.
class StreamReconnectHost {
 public:
  virtual ~StreamReconnectHost() = default;

  // The recording has a live stream at all (else its frames stay in the
  // RAM buffer).
  virtual bool streams() const = 0;
  // Valid, on epoch `e` and allowed to act.
  virtual bool current(std::int64_t e) const = 0;
  // Throws staleEpoch unless current on `e` and not cancelled.
  virtual void fence(std::int64_t e, const CancellationToken& cancellation) const = 0;
  virtual std::optional<crypto::UUID> captureRun() const = 0;
  // The capture in progress; none once it stopped.
  virtual std::optional<crypto::UUID> captureEpoch() const = 0;
  // Recording or waiting for the network.
  virtual bool live() const = 0;
  // Parked for the machine's sleep, or being re-admitted in a new session:
  // those reopen the stream themselves.
  virtual bool reopensItself() const = 0;
  // An input recovery runs; it reconnects once its sources are back.
  virtual bool recoveringInput() const = 0;
  // A heartbeat is renewing the lease.
  virtual bool leaseRenewing() const = 0;

  // Closes the socket alone.
  virtual void dropSocket() = 0;
  // Ends the receive loop and closes the socket.
  virtual void dropConnection() = 0;
  // The stream is down: the recording waits for the network (and says so
  // if the wait lasts), the drain stops, the connection goes, and what only
  // the lost connection held of the audio is marked.
  virtual void suspendStream(std::int64_t e, std::optional<crypto::UUID> run) = 0;
  // Checks the RAM buffer of capture `epoch` and drops the backlog a
  // discarding recording no longer sends; throws when the buffer failed.
  virtual void checkBacklog(const crypto::UUID& epoch) = 0;
  // Opens and hands over the socket of `attempt` (the current socket once
  // it opened).
  virtual Task<void> openSocket(std::int64_t e, crypto::UUID attempt) = 0;
  virtual std::shared_ptr<AudioFlowSocket> socket() const = 0;

  // The capture session: its record as last read, a fresh read, its
  // capture generation, and its lease (throws leaseExpired once it ran out).
  virtual nlohmann::json sessionRecord() const = 0;
  virtual Task<nlohmann::json> readSession(std::int64_t e) = 0;
  virtual std::int64_t captureGeneration() const = 0;
  virtual void checkCaptureLease() const = 0;
  // Settles the frames the session's `checkpoints` hold, writes what waits
  // for the spool and lets stored frames go; true when a frame was settled
  // whose outcome this side never heard. Throws invalidReceipt for a frame
  // the service holds only in part.
  virtual bool settleCheckpoints(const nlohmann::json& checkpoints) = 0;
  // The new connection carries the recording: its session record is
  // `record`, every unsettled frame goes out again, and the transcript has a
  // gap when `outcomeUnknown`.
  virtual void resumeStream(std::int64_t e, const nlohmann::json& record, bool outcomeUnknown) = 0;

  // The attempt for `run` failed for good.
  virtual void fail(std::exception_ptr failure, std::int64_t e,
                    std::optional<crypto::UUID> run) = 0;
  // Waits on the lease clock; throws when cancelled.
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;
  // The capture lease clock.
  virtual std::uint64_t leaseNowNS() const = 0;
  // A draw in [0, 1) that spreads the waits between attempts.
  virtual double jitter() = 0;
};

}  // namespace norvale
