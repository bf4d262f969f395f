#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/capture/native/LiveMicrophoneChange.h"
#include "features/recording/devices/NativeMicrophoneRoute.h"
#include "features/recording/ingress/AudioForwardGapWitness.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

class CaptureRAMBuffer;

// The recording coordinator's view of the capture driver of one audio panel.
// Main thread only; the asynchronous operations resume there. The stop
// callback and the availability callbacks are called on the main thread,
// never from inside the call that installed them.
class AudioFlowCapture {
 public:
  using StopCallback = std::function<void(AudioCaptureFailure)>;

  virtual ~AudioFlowCapture() = default;

  // The running capture's epoch; none when no run exists.
  virtual std::optional<crypto::UUID> epoch() const = 0;
  // The RAM buffer the run's frames wait in until the service has them; it
  // keeps them after a halt, and the stop drain waits for its queuedCount()
  // to reach 0. The same buffer for every run of this capture.
  virtual CaptureRAMBuffer& buffer() const = 0;
  // The drainable interruption the run's input recorded, if any.
  virtual std::optional<AudioCaptureFailure::Kind> drainableInputInterruption() const = 0;
  virtual std::optional<AudioForwardGapWitness> drainableForwardGapWitness() const = 0;

  // Begins a run and gives its epoch once the requested devices deliver.
  // `onStop` hears of every end of the run (once) and of every drainable
  // interruption. Throws AudioCaptureFailure.
  virtual Task<crypto::UUID> start(std::set<AudioSource> sources,
                                   std::optional<NativeMicrophoneRoute> microphoneRoute,
                                   std::uint64_t leaseDeadlineNS, StopCallback onStop) = 0;
  // Moves the microphone to `route` within the run. Throws AudioCaptureFailure.
  virtual Task<LiveMicrophoneChange> switchMicrophone(NativeMicrophoneRoute route) = 0;
  // Extends the run's lease. Throws AudioCaptureFailure.
  virtual void renewLease(std::uint64_t deadlineNS) = 0;
  // Releases the devices but keeps the run and its frames for draining.
  virtual Task<void> haltAcquisition() = 0;
  // Reports sleep and session switches until the returned remover runs.
  virtual std::function<void()> beginInputRecoveryWindow(
      std::function<void(AudioCaptureFailure)> onInterruption) = 0;
  // Ends everything at once without calling the stop callback.
  virtual void invalidate() = 0;
  // Calls `handler` on every wake until the returned remover runs.
  virtual std::function<void()> observeWake(std::function<void()> handler) = 0;

  // The route of the input device with this uid (the default input when
  // none). Throws AudioCaptureFailure(deviceUnavailable).
  virtual NativeMicrophoneRoute resolveMicrophone(const std::optional<std::string>& uid) = 0;

  // Installed before each start; kept across runs.
  virtual void setOnMicrophoneAvailabilityChange(std::function<void(bool available)> callback) = 0;
  virtual void setOnSystemUnavailable(std::function<void()> callback) = 0;
  virtual void setOnSystemRecovered(std::function<void()> callback) = 0;
  // Heard on the main thread when a sleep or a switch of user session is
  // about to end the run, while its epoch and its buffered frames are still
  // there: the last moment to keep them. The stop callback follows once they
  // are gone. Installed before each start; kept across runs.
  virtual void setOnRunEnding(std::function<void(AudioCaptureFailure)> callback) = 0;
};

}  // namespace norvale
