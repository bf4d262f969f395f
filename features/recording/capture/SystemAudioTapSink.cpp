/*
 * Turns the tap's IO callbacks into ingress submissions. Each callback passes layout, size, data
 * and time checks in that order; the first failure closes the sink and reports it. The lock is
 * held through the calls into the ingress, so these must not call back into the sink on the same
 * thread.
 */
#include "features/recording/capture/SystemAudioTapSink.h"

#include <sstream>
#include <string>

#include "base/log/Log.h"
#include "features/recording/ingress/AudioDeviceBuffers.h"
#include "platform/audio/AudioIngressPort.h"
#include "platform/audio/AudioPCMBufferView.h"

namespace norvale {

SystemAudioTapSink::SystemAudioTapSink(AudioFormat format, AudioIngressPort& ingress,
                                       std::optional<crypto::UUID> revision)
    : format_(format),
      ingress_(ingress),
      revision_(revision ? *revision : ingress.systemRouteRevision()) {}

// Waits for a callback in progress, because receive() keeps the lock until it returns. After this
// call no submission is running and none will follow.
void SystemAudioTapSink::deactivate() {
  std::lock_guard guard(lock_);
  active_ = false;
}

bool SystemAudioTapSink::isActive() {
  std::lock_guard guard(lock_);
  return active_;
}

void SystemAudioTapSink::refuseLocked(const char* check, std::span<const AudioBufferView> buffers) {
  // Once per tap (the sink is off after it): the callback's shape, never its
  // samples.
  std::ostringstream text;
  text << "system audio: refused a callback of " << buffers.size() << " buffers (";
  for (std::size_t i = 0; i < buffers.size(); ++i)
    text << (i ? ", " : "") << buffers[i].byteSize << " bytes of " << buffers[i].channels
         << " channels";
  text << ") for " << format_.sampleRate << " Hz, " << format_.channelCount << " channels, "
       << (format_.interleaved ? "interleaved" : "planar") << ": " << check;
  log::error(log::Domain::recording, text.str());
  failLocked(AudioCaptureFailure::Kind::invalidPCM);
}

// Callers hold the lock and have seen active_ true. Nothing sets it true again, which is what
// limits the sink to one report.
void SystemAudioTapSink::failLocked(AudioCaptureFailure::Kind failure) {
  active_ = false;
  ingress_.failSystemCapture(AudioCaptureFailure(failure), revision_);
}

void SystemAudioTapSink::receive(std::span<const AudioBufferView> buffers,
                                 const AudioTimestamp& timestamp) {
  std::lock_guard guard(lock_);
  if (!active_) return;
  // An empty callback carries nothing to check; it is not a malformed one.
  if (buffers.empty()) return;
  // Stereo float32 means two buffers of one channel and 4 bytes per frame when planar, or one
  // buffer of two channels and 8 bytes per frame when interleaved.
  std::size_t expectedBuffers = format_.interleaved ? 1 : format_.channelCount;
  if (buffers.size() != expectedBuffers)
    return refuseLocked("a buffer count that does not fit the layout", buffers);
  std::uint32_t channelsPerBuffer = format_.interleaved ? format_.channelCount : 1;
  std::uint32_t bytesPerFrame = bytesPerSample(format_.sampleType) * channelsPerBuffer;
  // Protects the remainder and the division below from a zero divisor.
  if (bytesPerFrame == 0) return refuseLocked("a sample format of no size", buffers);
  for (const auto& buffer : buffers)
    if (buffer.channels != channelsPerBuffer)
      return refuseLocked("a buffer of another channel count", buffers);

  std::uint32_t size = buffers[0].byteSize;
  std::size_t total = 0;
  for (const auto& buffer : buffers) {
    if (buffer.byteSize != size) return refuseLocked("buffers of unequal sizes", buffers);
    total += buffer.byteSize;
  }
  if (total > maximumBytesPerCallback)
    return refuseLocked("more bytes than one callback may bring", buffers);
  // Comes before the pointer and time checks, so an empty callback may lack both and leaves the
  // sink on.
  if (size == 0) return;
  if (size % bytesPerFrame != 0) return refuseLocked("not whole frames", buffers);
  for (const auto& buffer : buffers)
    if (!buffer.data) return refuseLocked("a buffer without data", buffers);

  // Reported as a capture failure, not as bad PCM, and without the log line.
  if (!(timestamp.flags & AudioTimestamp::hostTimeValid) || timestamp.hostTimeNS == 0)
    return failLocked(AudioCaptureFailure::Kind::systemCaptureFailed);

  // The view borrows the callback's pointers and is valid only during this call.
  AudioPCMBufferView view;
  view.format = format_;
  view.frameLength = size / bytesPerFrame;
  view.frameCapacity = view.frameLength;
  for (std::size_t i = 0; i < buffers.size(); ++i) view.data[i] = buffers[i].data;
  ingress_.submitPCM(view, AudioSource::system, timestamp.hostTimeNS, false, std::nullopt,
                     revision_);
}

}  // namespace norvale
