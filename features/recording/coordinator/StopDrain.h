#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Cancellation.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/CaptureFlowState.h"
#include "features/recording/ingress/CaptureLease.h"

namespace norvale {

class AudioFlowCapture;
class AudioFlowSocket;
class StopDrainHost;
struct NativeAudioFlowCoordinatorRetentionState;
struct NativeAudioFlowCoordinatorStreamState;

// The drain before a pause or an end: for at most ten seconds on the lease
// clock it waits while the live socket still has frames to send or to have
// acknowledged and while the uploader has a stored chunk out. A RETAIN
// recording on a relay that takes it tells the relay its input ended once
// every stored frame went out on this connection, so the wait need not last
// until their durable acceptance; when the relay did not confirm that
// marker, its request id goes to the service for a check. An END on the
// direct socket takes the socket's stop receipt. Then the socket closes,
// confirmed chunks leave the spool and the capture is let go; what is still
// queued stays in the RAM buffer or the spool.
//
// - Main thread only; it runs inside the control's task and ends without
//   effect (nullopt) once the control is no longer the one in force. The
//   marker is sent from a task of the owner's scope, cancelled when the
//   drain ends, and only while the control, the socket and the lease hold.
class StopDrain {
 public:
  struct Environment {
    // The capture driver; the owner keeps it for the drain's life.
    AudioFlowCapture* capture = nullptr;
    std::function<std::uint64_t()> leaseNowNS;  // the capture lease clock
  };
  // The control the drain runs for.
  struct Control {
    std::int64_t e = 0;
    crypto::UUID attempt;
    std::string sessionID;
    CaptureFlowState expectedState = CaptureFlowState::idle;
    bool ending = false;    // an END, not a PAUSE
    bool retained = false;  // the recording keeps its audio in a spool
    // The capture's input was interrupted before the drain.
    bool inputGap = false;
    CancellationToken cancellation;
  };
  // What the control sends to the service after the drain.
  struct Outcome {
    // Audio stayed in the RAM buffer or the input was interrupted.
    bool incomplete = false;
    std::optional<nlohmann::json> directStt;
    bool directIncomplete = false;
    // The relay input end marker the relay did not confirm.
    std::optional<crypto::UUID> serverCheck;
  };

  // Wait up to this long for the stream and the uploader, polling this often.
  static constexpr std::uint64_t limitNS = 10'000'000'000;
  static constexpr std::uint64_t pollNS = 20'000'000;

  // `stream` is the live stream's bookkeeping, `retention` the recording's
  // spool ledger, `lease` the recording's lease.
  StopDrain(Environment environment, NativeAudioFlowCoordinatorStreamState& stream,
            const NativeAudioFlowCoordinatorRetentionState& retention,
            const std::optional<CaptureLease>& lease, StopDrainHost& host, TaskScope& scope);
  StopDrain(const StopDrain&) = delete;
  StopDrain& operator=(const StopDrain&) = delete;

  // Throws leaseExpired when the lease clock cannot hold the deadline, and
  // whatever the fence throws.
  Task<std::optional<Outcome>> run(Control control);

 private:
  bool current(const Control& control) const;
  // Every stored frame went out on the current relay connection.
  bool allStoredFramesSent() const;
  Task<void> sendRelayInputEnd(std::shared_ptr<AudioFlowSocket> socket, std::string text,
                               Control control);

  AudioFlowCapture& capture_;
  const std::function<std::uint64_t()> leaseNowNS_;
  NativeAudioFlowCoordinatorStreamState& stream_;
  const NativeAudioFlowCoordinatorRetentionState& retention_;
  const std::optional<CaptureLease>& lease_;
  StopDrainHost& host_;
  TaskScope& scope_;
};

}  // namespace norvale
