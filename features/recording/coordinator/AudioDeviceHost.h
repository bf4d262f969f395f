#pragma once

#include <memory>
#include <set>

#include "base/async/Task.h"
#include "features/recording/devices/MicrophoneAutoReason.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

class AudioPlaybackQueue;

// What a recording flow asks of the machine's audio devices beyond its
// capture driver: the automatic microphone choice, the permission step
// before a start and the output of a playback. Main thread only.
class AudioDeviceHost {
 public:
  virtual ~AudioDeviceHost() = default;

  // The microphone the automatic choice picks now; throws
  // AudioCaptureFailure (deviceUnavailable) when it cannot choose.
  virtual NativeMicrophoneAutoResolution resolveAutomaticMicrophone() = 0;
  // Returns once capture of every source may start, else throws
  // AudioCaptureFailure.
  virtual Task<void> permissions(std::set<AudioSource> sources) = 0;
  // The audio output of one playback; throws when there is none.
  virtual std::unique_ptr<AudioPlaybackQueue> makePlaybackQueue() = 0;
};

}  // namespace norvale
