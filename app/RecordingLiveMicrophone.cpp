/*
 * Passes the settings screen's microphone requests to the recording owner's audio flow, looking
 * both up afresh on each call so that no flow is kept between calls. Without an owner or a flow,
 * the two bool methods answer false and publishing does nothing.
 */
#include "app/RecordingLiveMicrophone.h"

#include <memory>
#include <utility>

#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/glue/RecordingOwner.h"

namespace norvale {

RecordingLiveMicrophone::RecordingLiveMicrophone(WeakPtr<RecordingOwner> owner)
    : owner_(std::move(owner)) {}

bool RecordingLiveMicrophone::needsLiveMicrophoneSelection() {
  RecordingOwner* owner = owner_.get();
  const std::shared_ptr<NativeAudioFlowCoordinator> flow = owner ? owner->audioFlow() : nullptr;
  return flow && flow->needsLiveMicrophoneSelection();
}

bool RecordingLiveMicrophone::applyLiveMicrophone(
    const CapturePreferences& preferences, std::function<void(bool, std::string)> completion) {
  RecordingOwner* owner = owner_.get();
  // The local shared pointer keeps the flow alive for the length of the call, even if the owner
  // lets go of it meanwhile.
  const std::shared_ptr<NativeAudioFlowCoordinator> flow = owner ? owner->audioFlow() : nullptr;
  // Without a flow the right side isn't evaluated, so `completion` is never called and the false
  // result is the caller's whole answer.
  return flow && flow->applyLiveMicrophone(preferences, std::move(completion));
}

void RecordingLiveMicrophone::publishCapturePreferences() {
  RecordingOwner* owner = owner_.get();
  if (const std::shared_ptr<NativeAudioFlowCoordinator> flow = owner ? owner->audioFlow() : nullptr)
    flow->publishCapturePreferences();
}

std::shared_ptr<SettingsLiveMicrophone> makeSettingsLiveMicrophone(
    const std::shared_ptr<RecordingFlows>& recording) {
  // A null `recording` also casts to null and so gives none.
  const std::shared_ptr<RecordingOwner> owner =
      std::dynamic_pointer_cast<RecordingOwner>(recording);
  if (!owner) return nullptr;
  return std::make_shared<RecordingLiveMicrophone>(owner->weakPtr());
}

}  // namespace norvale
