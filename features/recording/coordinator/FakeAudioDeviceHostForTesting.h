#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/async/Completion.h"
#include "features/recording/coordinator/AudioDeviceHost.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioPlaybackQueue.h"

namespace norvale::testing {

// The devices of a coordinator under test: no automatic microphone choice
// and no playback output; the permission step records what it was asked
// and, while `holdPermission` is set, waits until the test resolves
// `heldPermission`.
class FakeAudioDeviceHost final : public AudioDeviceHost {
 public:
  std::vector<std::set<AudioSource>> permissionsAsked;
  bool holdPermission = false;
  std::optional<Completion<void>> heldPermission;

  NativeMicrophoneAutoResolution resolveAutomaticMicrophone() override {
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
  }
  Task<void> permissions(std::set<AudioSource> sources) override {
    permissionsAsked.push_back(std::move(sources));
    if (!holdPermission) co_return;
    co_await CompletionAwaiter<void>([this](Completion<void> done, const TaskContext&) {
      heldPermission = done;
      return std::function<void()>{};
    });
  }
  std::unique_ptr<AudioPlaybackQueue> makePlaybackQueue() override {
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
  }
};

}  // namespace norvale::testing
