#pragma once

#include <cstdint>
#include <string_view>

namespace norvale {

// The audio output of one playback: chunks of 16-bit signed little-endian
// mono PCM at 24000 samples a second, played in order while later chunks
// are still being fetched. One queue per playback; a stopped queue is never
// restarted. Main thread only.
class AudioPlaybackQueue {
 public:
  virtual ~AudioPlaybackQueue() = default;

  // Chunks handed over that have not been heard yet.
  virtual std::int64_t pendingBuffers() = 0;
  // The output under the queue changed and the queue stopped itself.
  virtual bool interrupted() = 0;
  // Hands over one chunk. Throws AudioCaptureFailure.
  virtual void enqueue(std::string_view pcm) = 0;
  // Begins audible playback; idempotent. Throws.
  virtual void start() = 0;
  // Ends playback for good and forgets every pending chunk.
  virtual void stop() = 0;
};

}  // namespace norvale
