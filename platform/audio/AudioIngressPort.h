#pragma once

#include <cstdint>
#include <optional>

#include "base/crypto/UUID.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioFailureRouting.h"
#include "platform/audio/AudioPCMBufferView.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

// A forward gap the microphone's sample positions proved: how long (capped
// at 60,000 ms) and whether the real gap is longer. The ingress turns it into
// its forward-gap witness (source microphone, HAL sample-position clock).
struct MicrophoneForwardGap {
  double deltaMilliseconds = 0;
  bool isLowerBound = false;

  bool operator==(const MicrophoneForwardGap&) const = default;
};

// Input stages the microphone session reports for the timing diagnostics.
enum class MicrophoneInputStage {
  routingSetterUsed,
  hardwareInputValid,
  engineRunning,
  inputCallback
};

// What the device sessions need of the audio ingress of one capture run: the
// seam between the device layer and the converter. The capture driver hands
// the sessions an implementation over its run's ingress.
//
// Every member may be called from a device IO thread (the real-time thread
// included) and must not block on the main thread; the ingress does its own
// locking and never calls back into the caller synchronously. Failures are
// reported here, never thrown from IO threads.
class AudioIngressPort {
 public:
  virtual ~AudioIngressPort() = default;

  // Copies `pcm` before returning; the caller reuses or frees it afterwards.
  virtual void submitPCM(const AudioPCMBufferView& pcm, AudioSource source,
                         std::uint64_t monoStartNS, bool timestampFallback,
                         std::optional<double> microphoneSampleResidualNS,
                         std::optional<crypto::UUID> systemRevision) = 0;
  // A device fault of one source, tied to the route revision it was seen under.
  virtual void failInput(AudioCaptureFailure failure, AudioSource source,
                         const crypto::UUID& revision, FailureAdmission admission,
                         std::optional<MicrophoneForwardGap> witness) = 0;
  // A fault of the whole run.
  virtual void fail(AudioCaptureFailure failure, FailureAdmission admission,
                    FaultRecovery recovery) = 0;
  virtual void failSystemCapture(AudioCaptureFailure failure, const crypto::UUID& revision) = 0;

  virtual crypto::UUID microphoneRouteRevision() const = 0;
  virtual crypto::UUID systemRouteRevision() const = 0;
  // Forward-gap drain armed and the ingress memory still active.
  virtual bool forwardGapRepairAllowed() const = 0;
  // The ingress memory's active flag: false once the run's input ended.
  virtual bool isActive() const = 0;
  // The lease time left for the run's epoch; throws the RAM buffer's failure
  // (leaseExpired, staleEpoch, ...).
  virtual std::uint64_t remainingLeaseNS() const = 0;
  // Records an input stage when stage recording is on and not finished.
  virtual void recordInputStage(MicrophoneInputStage stage) = 0;
};

}  // namespace norvale
