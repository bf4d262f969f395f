#pragma once

#include <memory>

#include "base/check/WeakPtr.h"
#include "features/settings/glue/SettingsLiveMicrophone.h"

namespace norvale {

class RecordingFlows;
class RecordingOwner;

// The settings screen's reach into the recording in progress: the flow
// the recording owner holds at each call (none between recordings).
// Holds the owner weakly; main thread only.
class RecordingLiveMicrophone final : public SettingsLiveMicrophone {
 public:
  explicit RecordingLiveMicrophone(WeakPtr<RecordingOwner> owner);

  bool needsLiveMicrophoneSelection() override;
  bool applyLiveMicrophone(const CapturePreferences& preferences,
                           std::function<void(bool, std::string)> completion) override;
  void publishCapturePreferences() override;

 private:
  const WeakPtr<RecordingOwner> owner_;
};

// The settings screen's reach into the recording in progress of the
// recording owner of this build; none when `recording` is not it.
std::shared_ptr<SettingsLiveMicrophone> makeSettingsLiveMicrophone(
    const std::shared_ptr<RecordingFlows>& recording);

}  // namespace norvale
