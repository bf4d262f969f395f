#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/recording/ingress/CaptureLease.h"

namespace norvale {

class AudioFlowCapture;
class CancellationToken;
class LiveStreamDrainHost;
struct NativeAudioFlowCoordinatorRetentionState;
struct NativeAudioFlowCoordinatorStreamState;

// The drain of the live stream: it sends the recording's captured frames on
// the current socket, a header then its PCM, under the service's credit and
// at most 50 unacknowledged frames a source (100 with one source); stored
// frames of the spool go first. A frame leaves the RAM buffer only once it
// is accepted or its delivery is settled otherwise, in capture order.
//
// - Main thread only; its task runs in the owner's scope and ends without
//   effect once the capture run, the socket or the epoch moved on.
// - Nothing goes out while the lease renews (unless the stream renews
//   continuously) or while a language change is unanswered; a change left
//   unanswered for 15 s, a new system segment on the relay and any
//   transient failure ask the host for a reconnect; any other failure goes
//   to the host.
// - Audio that cannot be placed is settled as uncertain rather than sent:
//   below the relay's replay floor, or an input gap that begins a relay
//   source connection of a DISCARD recording (the transcript is then marked).
class LiveStreamDrain {
 public:
  struct Environment {
    // The capture driver; the owner keeps it for the drain's life.
    AudioFlowCapture* capture = nullptr;
    std::function<std::uint64_t()> leaseNowNS;  // the capture lease clock
  };

  // `stream` is the live stream's bookkeeping, shared with the receive
  // loop and the reconnect; `retention` the recording's spool ledger;
  // `lease` the recording's lease.
  LiveStreamDrain(Environment environment, NativeAudioFlowCoordinatorStreamState& stream,
                  const NativeAudioFlowCoordinatorRetentionState& retention,
                  const std::optional<CaptureLease>& lease, LiveStreamDrainHost& host,
                  TaskScope& scope);
  LiveStreamDrain(const LiveStreamDrain&) = delete;
  LiveStreamDrain& operator=(const LiveStreamDrain&) = delete;

  // Starts draining the current socket on epoch `e` in place of any
  // running drain: two drains of one socket would send frames twice.
  void begin(std::int64_t e);
  void cancel();
  // The heartbeat's wait for the stream: until the frames sent are
  // acknowledged, the socket goes or a control begins (true); a stalled
  // stream is reconnected first. False when the capture run changed
  // meanwhile.
  Task<bool> awaitAcknowledgements(std::int64_t e, std::optional<crypto::UUID> run,
                                   CancellationToken cancellation);

 private:
  Task<void> drain(std::int64_t e);
  // Lets the settled frames at the head of the RAM buffer go.
  void releaseAcknowledgedHead(const crypto::UUID& captureEpoch);

  AudioFlowCapture& capture_;
  const std::function<std::uint64_t()> leaseNowNS_;
  NativeAudioFlowCoordinatorStreamState& stream_;
  const NativeAudioFlowCoordinatorRetentionState& retention_;
  const std::optional<CaptureLease>& lease_;
  LiveStreamDrainHost& host_;
  TaskScope& scope_;
  std::optional<TaskHandle> task_;
};

}  // namespace norvale
