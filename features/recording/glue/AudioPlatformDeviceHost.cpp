/*
 * Passes device requests on to the functions of the shared platform, reading them at the time of
 * the call. A missing microphone or playback function ends in a deviceUnavailable failure, while a
 * missing permission function lets permissions() complete without asking, so callers need no check
 * of their own for what the platform provides.
 */
#include "features/recording/glue/AudioPlatformDeviceHost.h"

#include <utility>

#include "features/recording/coordinator/AudioPlatform.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioPlaybackQueue.h"

namespace norvale {

AudioPlatformDeviceHost::AudioPlatformDeviceHost(std::shared_ptr<const AudioPlatform> platform)
    : platform_(std::move(platform)) {}

NativeMicrophoneAutoResolution AudioPlatformDeviceHost::resolveAutomaticMicrophone() {
  if (!platform_->resolveAutomaticMicrophone)
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
  return platform_->resolveAutomaticMicrophone();
}

Task<void> AudioPlatformDeviceHost::permissions(std::set<AudioSource> sources) {
  // A platform without a permission step lets every source start.
  if (platform_->permissions) co_await platform_->permissions(std::move(sources));
}

std::unique_ptr<AudioPlaybackQueue> AudioPlatformDeviceHost::makePlaybackQueue() {
  if (!platform_->makePlaybackQueue)
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
  return platform_->makePlaybackQueue();
}

}  // namespace norvale
