#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio/AudioIngressPort.h"

namespace norvale {

class AudioIngress;
class CaptureRAMBuffer;

// The device sessions' entry into one capture run's ingress: forwards every
// call to the ingress, and answers the lease time from the run's RAM buffer.
// Keeps the ingress and the buffer alive for as long as a session holds it.
//
// Threads: as AudioIngressPort (any, the real-time thread included); it adds
// no lock of its own. Inputs are trusted as far as the ingress trusts them.
class CaptureIngressPort final : public AudioIngressPort {
 public:
  CaptureIngressPort(std::shared_ptr<AudioIngress> ingress,
                     std::shared_ptr<CaptureRAMBuffer> buffer,
                     std::function<std::uint64_t()> leaseNowNS);

  void submitPCM(const AudioPCMBufferView& pcm, AudioSource source, std::uint64_t monoStartNS,
                 bool timestampFallback, std::optional<double> microphoneSampleResidualNS,
                 std::optional<crypto::UUID> systemRevision) override;
  void failInput(AudioCaptureFailure failure, AudioSource source, const crypto::UUID& revision,
                 FailureAdmission admission, std::optional<MicrophoneForwardGap> witness) override;
  void fail(AudioCaptureFailure failure, FailureAdmission admission,
            FaultRecovery recovery) override;
  void failSystemCapture(AudioCaptureFailure failure, const crypto::UUID& revision) override;
  crypto::UUID microphoneRouteRevision() const override;
  crypto::UUID systemRouteRevision() const override;
  bool forwardGapRepairAllowed() const override;
  bool isActive() const override;
  std::uint64_t remainingLeaseNS() const override;
  void recordInputStage(MicrophoneInputStage stage) override;

  const std::shared_ptr<AudioIngress>& ingress() const { return ingress_; }

 private:
  std::optional<crypto::UUID> microphoneRevision(const crypto::UUID& reported) const;

  const std::shared_ptr<AudioIngress> ingress_;
  const std::shared_ptr<CaptureRAMBuffer> buffer_;
  const std::function<std::uint64_t()> leaseNowNS_;
  // Stands for "no microphone route revision yet" (the run's first route,
  // before any hand-off): the ingress keeps that as an empty optional.
  const crypto::UUID initialMicrophoneRevision_;
};

}  // namespace norvale
