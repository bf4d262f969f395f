/*
 * Stands in for a run's ingress by recording what device code reports and answering its queries
 * from settable state. Reports are appended to vectors in the order they obtain the lock, and
 * nothing is forwarded or acted on. One mutex guards the recordings, the flags and the lease, so
 * device threads may report while a test thread reads or changes them.
 */
#include "platform/audio/FakeAudioIngress.h"

#include <cstring>

namespace norvale {

// The two revisions are drawn once and then stay fixed, so a test reads them back to learn what to
// expect.
FakeAudioIngress::FakeAudioIngress()
    : microphoneRevision_(crypto::UUID::random()), systemRevision_(crypto::UUID::random()) {}

void FakeAudioIngress::submitPCM(const AudioPCMBufferView& pcm, AudioSource source,
                                 std::uint64_t monoStartNS, bool timestampFallback,
                                 std::optional<double> residualNS,
                                 std::optional<crypto::UUID> systemRevision) {
  // The two trailing empty lists are firstChannel and channels, filled below only for float
  // samples.
  Submission submission{source,
                        monoStartNS,
                        timestampFallback,
                        residualNS,
                        systemRevision,
                        pcm.format,
                        pcm.frameLength,
                        {},
                        {}};
  // A buffer of another sample type, or one without a first plane, is still recorded with its
  // format and frame count, but with no samples.
  if (pcm.format.sampleType == AudioFormat::SampleType::float32 && pcm.data[0]) {
    // Interleaved stereo has a stride of 2, so frames 0, 1, 2 read samples 0, 2, 4; a separate
    // plane is read one by one.
    std::uint32_t stride = pcm.format.interleaved ? pcm.format.channelCount : 1;
    const auto* samples = static_cast<const float*>(pcm.data[0]);
    for (std::uint32_t i = 0; i < pcm.frameLength; ++i)
      submission.firstChannel.push_back(samples[i * stride]);
    if (!pcm.format.interleaved)
      for (std::uint32_t c = 0; c < pcm.format.channelCount && c < pcm.data.size(); ++c) {
        const auto* channel = static_cast<const float*>(pcm.data[c]);
        // A null plane adds an empty entry, which keeps channels[c] matched to channel c.
        submission.channels.emplace_back(channel, channel + (channel ? pcm.frameLength : 0));
      }
  }
  // The samples are copied before the lock is taken, so a long buffer does not hold up other
  // callers.
  std::lock_guard guard(lock_);
  submissions_.push_back(std::move(submission));
}

// The admission is dropped: a `whileAccepting` fault is recorded even after setActive(false).
void FakeAudioIngress::failInput(AudioCaptureFailure failure, AudioSource source,
                                 const crypto::UUID& revision, FailureAdmission,
                                 std::optional<MicrophoneForwardGap> witness) {
  std::lock_guard guard(lock_);
  failures_.push_back({failure, source, revision, witness});
}

void FakeAudioIngress::fail(AudioCaptureFailure failure, FailureAdmission, FaultRecovery) {
  std::lock_guard guard(lock_);
  failures_.push_back({failure, std::nullopt, std::nullopt, std::nullopt});
}

void FakeAudioIngress::failSystemCapture(AudioCaptureFailure failure,
                                         const crypto::UUID& revision) {
  std::lock_guard guard(lock_);
  failures_.push_back({failure, AudioSource::system, revision, std::nullopt});
}

crypto::UUID FakeAudioIngress::microphoneRouteRevision() const {
  std::lock_guard guard(lock_);
  return microphoneRevision_;
}

crypto::UUID FakeAudioIngress::systemRouteRevision() const {
  std::lock_guard guard(lock_);
  return systemRevision_;
}

bool FakeAudioIngress::forwardGapRepairAllowed() const {
  std::lock_guard guard(lock_);
  // Allowing repair is not enough on its own; an inactive ingress still answers false.
  return repairAllowed_ && active_;
}

bool FakeAudioIngress::isActive() const {
  std::lock_guard guard(lock_);
  return active_;
}

std::uint64_t FakeAudioIngress::remainingLeaseNS() const {
  std::lock_guard guard(lock_);
  // A set failure wins over any remaining time.
  if (leaseFailure_) throw AudioCaptureFailure(*leaseFailure_);
  return remainingNS_;
}

void FakeAudioIngress::recordInputStage(MicrophoneInputStage stage) {
  std::lock_guard guard(lock_);
  stages_.push_back(stage);
}

// Returns a copy, so the caller can walk it while other threads keep appending.
std::vector<FakeAudioIngress::Submission> FakeAudioIngress::submissions() const {
  std::lock_guard guard(lock_);
  return submissions_;
}

std::vector<FakeAudioIngress::Failure> FakeAudioIngress::failures() const {
  std::lock_guard guard(lock_);
  return failures_;
}

std::vector<MicrophoneInputStage> FakeAudioIngress::stages() const {
  std::lock_guard guard(lock_);
  return stages_;
}

void FakeAudioIngress::setActive(bool active) {
  std::lock_guard guard(lock_);
  active_ = active;
}

void FakeAudioIngress::setRepairAllowed(bool allowed) {
  std::lock_guard guard(lock_);
  repairAllowed_ = allowed;
}

void FakeAudioIngress::setLease(std::uint64_t remainingNS,
                                std::optional<AudioCaptureFailure::Kind> failure) {
  std::lock_guard guard(lock_);
  remainingNS_ = remainingNS;
  // Leaving out `failure` clears an earlier one, so setLease(5) makes remainingLeaseNS() return 5
  // again.
  leaseFailure_ = failure;
}

}  // namespace norvale
