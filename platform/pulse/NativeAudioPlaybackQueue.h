#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio/AudioPlaybackQueue.h"

namespace norvale {

class Executor;

// Playback through PulseAudio: one float32 mono 24 kHz stream on the default
// sink, connected corked (start() uncorks it). At most two chunks are
// scheduled at once; a chunk counts as played back once the stream's
// playback position (the server's timing reports, interpolated) has passed
// its end, never when it was written. A stream that is moved to another
// sink, whose sink is suspended, or that fails while playing stops the
// queue and marks it interrupted. Main thread only: libpulse's callbacks run
// on its loop thread and only post to `mainExecutor`, holding the queue
// weakly; a generation stamp drops what arrives after stop().
class NativeAudioPlaybackQueue final : public AudioPlaybackQueue {
 public:
  // Connects the stream; throws AudioCaptureFailure(deviceUnavailable)
  // when the server or the stream is not available. `mainExecutor` must
  // outlive the queue.
  explicit NativeAudioPlaybackQueue(Executor& mainExecutor);
  ~NativeAudioPlaybackQueue() override;
  NativeAudioPlaybackQueue(const NativeAudioPlaybackQueue&) = delete;
  NativeAudioPlaybackQueue& operator=(const NativeAudioPlaybackQueue&) = delete;

  std::int64_t pendingBuffers() override;
  bool interrupted() override;
  // Refuses (invalidPCM) after stop(), with two chunks pending, and an
  // empty, odd or longer than 240000-byte chunk.
  void enqueue(std::string_view pcm) override;
  // Throws invalidState after stop(), deviceUnavailable when the server
  // does not start the stream.
  void start() override;
  void stop() override;

  // The server's index of the stream, for tests that move it.
  std::uint32_t streamIndexForTesting() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace norvale
