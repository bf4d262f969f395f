/*
 * Carries microphone audio from the device callback to the ingress. receive() checks the session
 * state and slice size, has the HAL render into planes_, asks timestamps_ for a verdict, and
 * submits the slice or ends the input through failLocked(). A single mutex serialises callbacks
 * with activate() and retire(), so the planes, the flags and the admission state change under it.
 * activate() has to come before the first useful callback; until then callbacks succeed without
 * rendering.
 */
#include "features/recording/capture/MicrophoneHALSink.h"

#include <algorithm>
#include <sstream>

#include "base/log/Log.h"
#include "platform/audio/AudioIngressPort.h"
#include "platform/audio/AudioPCMBufferView.h"
#include "platform/audio/MicrophoneInputHAL.h"

namespace norvale {

namespace {
constexpr int kParameterError = -50;
}

MicrophoneHALSink::MicrophoneHALSink(AudioFormat format, std::uint32_t maximum,
                                     AudioIngressPort& ingress,
                                     std::function<std::uint64_t()> fallbackNowNS)
    : format_(format),
      maximum_(maximum),
      ingress_(ingress),
      fallbackNowNS_(std::move(fallbackNowNS)) {
  // planePointers_ holds raw addresses into planes_, so the inner vectors must keep their size
  // until retire() clears both together.
  planes_.assign(format.channelCount, std::vector<float>(maximum, 0.0f));
  for (auto& plane : planes_) planePointers_.push_back(plane.data());
}

void MicrophoneHALSink::activate() {
  std::lock_guard guard(lock_);
  if (!retired_) active_ = true;
}

void MicrophoneHALSink::retire() {
  std::lock_guard guard(lock_);
  active_ = false;
  retired_ = true;
  for (auto& plane : planes_) std::fill(plane.begin(), plane.end(), 0.0f);
  planes_.clear();
  planePointers_.clear();
}

bool MicrophoneHALSink::isActiveForTesting() {
  std::lock_guard guard(lock_);
  return active_;
}

// The caller must already hold lock_; std::mutex is not recursive, so locking it again here would
// deadlock.
void MicrophoneHALSink::failLocked(AudioCaptureFailure::Kind failure,
                                   std::optional<MicrophoneForwardGap> witness) {
  active_ = false;
  ingress_.failInput(AudioCaptureFailure(failure), AudioSource::microphone,
                     ingress_.microphoneRouteRevision(), FailureAdmission::always, witness);
}

int MicrophoneHALSink::receive(const AudioTimestamp& timestamp, std::uint32_t frames,
                               MicrophoneInputHAL* hal) {
  std::lock_guard guard(lock_);
  // An idle, retired or empty callback returns 0, so the device sees success rather than an error.
  if (!active_ || retired_ || planes_.empty() || frames == 0) return 0;
  // The first test keeps render() from being asked for more frames than a plane holds. The second
  // also bounds duration: at 48,000 Hz, 24,000 frames are exactly 0.5 s and pass, while 24,001 are
  // refused.
  if (frames > maximum_ || static_cast<double>(frames) / format_.sampleRate > 0.5) {
    std::ostringstream text;
    text << "microphone: refused a callback of " << frames << " frames at " << format_.sampleRate
         << " Hz: more than the " << maximum_ << " frames a slice may hold, or 0.5 s";
    log::error(log::Domain::recording, text.str());
    failLocked(AudioCaptureFailure::Kind::invalidPCM);
    return kParameterError;
  }
  // A null HAL takes the same path as a failed render and ends the input with deviceUnavailable.
  int status = hal ? hal->render(timestamp, frames, planePointers_.data(),
                                 static_cast<std::uint32_t>(planePointers_.size()))
                   : kParameterError;
  if (status != 0) {
    failLocked(AudioCaptureFailure::Kind::deviceUnavailable);
    return status;
  }
  ingress_.recordInputStage(MicrophoneInputStage::inputCallback);

  std::uint64_t hostNS;
  bool fallback;
  // A host time of zero counts as missing even when its flag is set; the arrival clock then
  // replaces it and the slice is marked as fallback.
  if ((timestamp.flags & AudioTimestamp::hostTimeValid) && timestamp.hostTimeNS != 0) {
    // Host time is already nanoseconds of the monotonic clock.
    hostNS = timestamp.hostTimeNS;
    fallback = false;
  } else {
    hostNS = fallbackNowNS_();
    fallback = true;
  }
  std::optional<double> sample;
  if (timestamp.flags & AudioTimestamp::sampleTimeValid) sample = timestamp.sampleTime;

  bool allowRepair = ingress_.forwardGapRepairAllowed();
  const auto verdict =
      timestamps_.accepts(hostNS, fallback, sample, frames, format_.sampleRate, allowRepair);
  switch (verdict.outcome) {
    case MicrophoneHALTimestampAdmission::Outcome::fail:
      if (verdict.failure == AudioCaptureFailure::Kind::invalidPCM) {
        std::ostringstream text;
        text << "microphone: refused the time of a callback of " << frames << " frames at "
             << format_.sampleRate << " Hz (host " << hostNS << " ns"
             << (fallback ? ", taken on arrival" : "") << ", sample time "
             << (sample ? std::to_string(*sample) : std::string("none")) << ")";
        log::error(log::Domain::recording, text.str());
      }
      failLocked(verdict.failure, timestamps_.forwardGapWitness);
      return kParameterError;
    case MicrophoneHALTimestampAdmission::Outcome::drop:
      // The rendered audio is discarded but the device gets 0, so callbacks go on while admission
      // is still counting slices.
      return 0;
    case MicrophoneHALTimestampAdmission::Outcome::submit:
      break;
  }

  AudioPCMBufferView view;
  view.format = format_;
  view.frameLength = frames;
  view.frameCapacity = maximum_;
  // The view borrows the planes; the next render or retire() overwrites what it points to.
  for (std::size_t c = 0; c < planePointers_.size() && c < view.data.size(); ++c)
    view.data[c] = planePointers_[c];
  ingress_.submitPCM(view, AudioSource::microphone, hostNS, fallback, timestamps_.sampleResidualNS,
                     std::nullopt);
  return 0;
}

}  // namespace norvale
