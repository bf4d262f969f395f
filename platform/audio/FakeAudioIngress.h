#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio/AudioIngressPort.h"

namespace norvale {

// An ingress for tests: records every submission (with a copy of its
// samples as float) and every failure; its revisions, lease and flags are
// set by the test. Thread-safe.
class FakeAudioIngress final : public AudioIngressPort {
 public:
  struct Submission {
    AudioSource source;
    std::uint64_t monoStartNS;
    bool timestampFallback;
    std::optional<double> residualNS;
    std::optional<crypto::UUID> systemRevision;
    AudioFormat format;
    std::uint32_t frames;
    std::vector<float> firstChannel;  // samples of channel 0 (or interleaved frame starts)
    // Deinterleaved float buffers only: every channel's samples.
    std::vector<std::vector<float>> channels;
  };
  struct Failure {
    AudioCaptureFailure failure;
    std::optional<AudioSource> source;  // none for fail()
    std::optional<crypto::UUID> revision;
    std::optional<MicrophoneForwardGap> witness;
  };

  FakeAudioIngress();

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

  std::vector<Submission> submissions() const;
  std::vector<Failure> failures() const;
  std::vector<MicrophoneInputStage> stages() const;

  void setActive(bool active);
  void setRepairAllowed(bool allowed);
  // A lease failure to throw from remainingLeaseNS(), or none.
  void setLease(std::uint64_t remainingNS, std::optional<AudioCaptureFailure::Kind> failure = {});

 private:
  mutable std::mutex lock_;
  crypto::UUID microphoneRevision_;
  crypto::UUID systemRevision_;
  bool active_ = true;
  bool repairAllowed_ = false;
  std::uint64_t remainingNS_ = 30'000'000'000;
  std::optional<AudioCaptureFailure::Kind> leaseFailure_;
  std::vector<Submission> submissions_;
  std::vector<Failure> failures_;
  std::vector<MicrophoneInputStage> stages_;
};

}  // namespace norvale
