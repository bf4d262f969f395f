#pragma once

#include <memory>
#include <set>

#include "features/recording/coordinator/AudioDeviceHost.h"

namespace norvale {

struct AudioPlatform;

// The recording flow's devices as the composition root's platform offers
// them; a part the platform leaves out behaves as having no such device.
class AudioPlatformDeviceHost final : public AudioDeviceHost {
 public:
  explicit AudioPlatformDeviceHost(std::shared_ptr<const AudioPlatform> platform);

  NativeMicrophoneAutoResolution resolveAutomaticMicrophone() override;
  Task<void> permissions(std::set<AudioSource> sources) override;
  std::unique_ptr<AudioPlaybackQueue> makePlaybackQueue() override;

 private:
  const std::shared_ptr<const AudioPlatform> platform_;
};

}  // namespace norvale
