/*
 * Decides whether captured audio contains any sound, and remembers the answer. receive() first
 * checks the whole buffer list against the stored format, then scans samples through a helper
 * chosen by sample type. The first audible sample latches heard_, after which further buffers are
 * skipped. All reads and writes of active_ and heard_ happen under lock_, so the query methods may
 * run beside receive().
 */
#include "features/onboarding/audio/OnboardingSystemAudioWitness.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "features/recording/ingress/AudioDeviceBuffers.h"
#include "platform/audio/SystemAudioTapHAL.h"

namespace norvale {

namespace {

// Stops at the first audible sample, so only silence costs a full scan. NaN and infinities fail
// the finite test and count as silence.
template <class Sample>
bool anyAudible(const void* data, std::size_t count) {
  const auto* samples = static_cast<const Sample*>(data);
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (std::is_floating_point_v<Sample>) {
      const Sample magnitude = std::fabs(samples[i]);
      // 1e-6 rounded to the sample's own precision.
      if (std::isfinite(magnitude) && magnitude > static_cast<Sample>(0.000001)) return true;
    } else {
      if (samples[i] != 0) return true;
    }
  }
  return false;
}

bool bufferAudible(AudioFormat::SampleType type, const void* data, std::size_t count) {
  switch (type) {
    case AudioFormat::SampleType::float32:
      return anyAudible<float>(data, count);
    case AudioFormat::SampleType::float64:
      return anyAudible<double>(data, count);
    case AudioFormat::SampleType::int16:
      return anyAudible<std::int16_t>(data, count);
    case AudioFormat::SampleType::int32:
      return anyAudible<std::int32_t>(data, count);
  }
  return false;
}

}  // namespace

void OnboardingSystemAudioWitness::receive(std::span<const AudioBufferView> buffers) {
  std::lock_guard guard(lock_);
  if (!active_ || heard_) return;

  const std::uint32_t channels = format_.channelCount;
  if (channels != 1 && channels != 2) return;
  // Interleaved audio arrives as one buffer, planar audio as one per channel.
  if (buffers.size() != (format_.interleaved ? 1u : channels)) return;

  // Summed in 64 bits so that several large sizes cannot wrap below the limit.
  std::uint64_t total = 0;
  for (const auto& buffer : buffers) total += buffer.byteSize;
  if (total < 1 || total > kMaximumBytes) return;

  const std::size_t size = bytesPerSample(format_.sampleType);
  if (size == 0) return;
  // Interleaved float stereo gives 4 * 2 = 8 bytes per frame, so a 12-byte buffer is refused
  // below; planar float gives 4.
  const std::size_t bytesPerFrame = size * (format_.interleaved ? channels : 1);
  if (bytesPerFrame == 0) return;

  const std::uint32_t expectedChannels = format_.interleaved ? channels : 1;
  // Every buffer must pass before any sample is read, because the scan casts the pointer to the
  // sample type and needs it aligned and non-null.
  for (const auto& buffer : buffers) {
    if (buffer.data == nullptr || reinterpret_cast<std::uintptr_t>(buffer.data) % size != 0 ||
        buffer.byteSize != buffers[0].byteSize || buffer.byteSize % bytesPerFrame != 0 ||
        buffer.channels != expectedChannels)
      return;
  }

  for (const auto& buffer : buffers) {
    if (buffer.byteSize == 0 || buffer.byteSize % size != 0) continue;
    // The cap counts samples, not frames: 8,192 interleaved stereo samples cover 4,096 frames.
    const std::size_t count =
        std::min<std::size_t>(buffer.byteSize / size, kMaximumSamplesPerBuffer);
    if (bufferAudible(format_.sampleType, buffer.data, count)) {
      heard_ = true;
      return;
    }
  }
}

void OnboardingSystemAudioWitness::deactivate() {
  std::lock_guard guard(lock_);
  active_ = false;
}

bool OnboardingSystemAudioWitness::active() const {
  std::lock_guard guard(lock_);
  return active_;
}

bool OnboardingSystemAudioWitness::heard() const {
  std::lock_guard guard(lock_);
  return heard_;
}

// Calling active() and heard() in turn would let deactivate() slip in between the two answers.
bool OnboardingSystemAudioWitness::activeAndHeard() const {
  std::lock_guard guard(lock_);
  return active_ && heard_;
}

}  // namespace norvale
