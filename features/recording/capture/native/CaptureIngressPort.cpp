/*
 * Adapts the port interface that device sessions use to one run's ingress. PCM views become device
 * buffer lists, failures are reduced to their kind, and the microphone revision is translated
 * between a plain UUID on the session side and an optional on the ingress side. Apart from the
 * lease question, which goes to the RAM buffer, calls end in the ingress, and the port keeps no
 * changing state of its own.
 */
#include "features/recording/capture/native/CaptureIngressPort.h"

#include "features/recording/ingress/AudioDeviceBuffers.h"
#include "features/recording/ingress/AudioIngress.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "platform/audio/AudioPCMBufferView.h"

namespace norvale {

CaptureIngressPort::CaptureIngressPort(std::shared_ptr<AudioIngress> ingress,
                                       std::shared_ptr<CaptureRAMBuffer> buffer,
                                       std::function<std::uint64_t()> leaseNowNS)
    : ingress_(std::move(ingress)),
      buffer_(std::move(buffer)),
      leaseNowNS_(std::move(leaseNowNS)),
      initialMicrophoneRevision_(crypto::UUID::random()) {}

// Builds the list on the stack and copies plane pointers, not samples, so the caller's memory must
// stay valid until the call returns.
void CaptureIngressPort::submitPCM(const AudioPCMBufferView& pcm, AudioSource source,
                                   std::uint64_t monoStartNS, bool timestampFallback,
                                   std::optional<double> microphoneSampleResidualNS,
                                   std::optional<crypto::UUID> systemRevision) {
  AudioDeviceBuffers buffers;
  buffers.format = pcm.format;
  buffers.frameLength = pcm.frameLength;
  buffers.frameCapacity = pcm.frameCapacity;
  const std::uint32_t channels = pcm.format.channelCount;
  const std::uint32_t planes = pcm.format.interleaved ? 1 : channels;
  // A view with more planes than a buffer list can carry goes through with
  // none, and the ingress refuses it as it refuses any malformed list.
  if (planes <= AudioDeviceBuffers::maximumBuffers &&
      planes <= AudioPCMBufferView::maximumChannels) {
    // A buffer list carries the callback's frames, whatever room is behind them.
    const std::uint64_t bytes = std::uint64_t{pcm.frameLength} * bytesPerBufferFrame(pcm.format);
    buffers.bufferCount = planes;
    // The product is computed in 64 bits and capped, not cut off. At 4 bytes per frame, 2^30
    // frames make 2^32 bytes, which would wrap to 0 in 32 bits; here they become 4,294,967,295.
    for (std::uint32_t i = 0; i < planes; ++i)
      buffers.buffers[i] = {pcm.data[i],
                            static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, UINT32_MAX)),
                            pcm.format.interleaved ? channels : 1};
  }
  ingress_->submitPCM(buffers, source, monoStartNS, timestampFallback, microphoneSampleResidualNS,
                      systemRevision);
}

// Reverses microphoneRouteRevision(): a session that was given the placeholder reports it back,
// and the ingress must see "none" again, since it never learns the placeholder's value.
std::optional<crypto::UUID> CaptureIngressPort::microphoneRevision(
    const crypto::UUID& reported) const {
  if (reported == initialMicrophoneRevision_) return std::nullopt;
  return reported;
}

void CaptureIngressPort::failInput(AudioCaptureFailure failure, AudioSource source,
                                   const crypto::UUID& revision, FailureAdmission admission,
                                   std::optional<MicrophoneForwardGap> witness) {
  std::optional<AudioForwardGapWitness> gap;
  if (witness)
    gap = AudioForwardGapWitness{source, AudioForwardGapWitness::Clock::halSamplePosition,
                                 witness->deltaMilliseconds, witness->isLowerBound};
  // Only the microphone has a placeholder to undo; for another source the revision passes through
  // unchanged.
  const std::optional<crypto::UUID> routeRevision =
      source == AudioSource::microphone ? microphoneRevision(revision) : std::optional(revision);
  ingress_->failInput(failure.kind(), source, routeRevision, admission, gap);
}

void CaptureIngressPort::fail(AudioCaptureFailure failure, FailureAdmission admission,
                              FaultRecovery recovery) {
  ingress_->fail(failure.kind(), admission, std::nullopt, recovery);
}

void CaptureIngressPort::failSystemCapture(AudioCaptureFailure failure,
                                           const crypto::UUID& revision) {
  ingress_->failSystemCapture(failure.kind(), revision);
}

// Gives the same placeholder on each call until the ingress has a revision, so a session can
// compare two answers and see a change only when the route really moved on.
crypto::UUID CaptureIngressPort::microphoneRouteRevision() const {
  return ingress_->microphoneRouteRevision().value_or(initialMicrophoneRevision_);
}

crypto::UUID CaptureIngressPort::systemRouteRevision() const {
  return ingress_->systemRouteRevision();
}

// An armed drain alone is not enough: once the ingress is inactive the answer is false. Asked
// afresh on each call, because both conditions can change during the run.
bool CaptureIngressPort::forwardGapRepairAllowed() const {
  return ingress_->forwardGapDrainArmed() && ingress_->isActive();
}

bool CaptureIngressPort::isActive() const {
  return ingress_->isActive();
}

// The epoch tells the buffer which run's lease is meant, as one buffer serves successive runs. The
// clock passed to the constructor has to be the one the lease deadlines are measured on.
std::uint64_t CaptureIngressPort::remainingLeaseNS() const {
  return buffer_->remainingLeaseNS(ingress_->epoch(), leaseNowNS_());
}

// The first three stages set a mark, but inputCallback adds 1 to a counter, so it has to be
// recorded once per callback. With no default branch, a compiler can warn when a new stage is left
// out.
void CaptureIngressPort::recordInputStage(MicrophoneInputStage stage) {
  AudioInputStages& stages = ingress_->inputStages();
  switch (stage) {
    case MicrophoneInputStage::routingSetterUsed:
      stages.markRoutingSetterUsed();
      break;
    case MicrophoneInputStage::hardwareInputValid:
      stages.markHardwareInputValid();
      break;
    case MicrophoneInputStage::engineRunning:
      stages.markEngineRunning();
      break;
    case MicrophoneInputStage::inputCallback:
      stages.add(AudioInputStages::Counter::tapCallbacks, 1);
      break;
  }
}

}  // namespace norvale
