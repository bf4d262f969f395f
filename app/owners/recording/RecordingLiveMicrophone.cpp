/*
 * Passes live microphone questions and choices on to the audio flow of the recording owner. The
 * owner is held weakly and both it and its flow are looked up afresh on each call, so a missing
 * owner or flow gives false or no action.
 */
#include "app/owners/recording/RecordingLiveMicrophone.h"

#include <memory>
#include <utility>

#include "app/owners/recording/RecordingOwner.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"

namespace norvale {

RecordingLiveMicrophone::RecordingLiveMicrophone(WeakPtr<RecordingOwner> owner)
    : owner_(std::move(owner)) {}

bool RecordingLiveMicrophone::needsLiveMicrophoneSelection() {
  RecordingOwner* owner = owner_.get();
  const std::shared_ptr<NativeAudioFlowCoordinator> flow = owner ? owner->audioFlow() : nullptr;
  return flow && flow->needsLiveMicrophoneSelection();
}

// False means that no flow was there or that the flow returned false; without a flow, `completion`
// is dropped uncalled.
bool RecordingLiveMicrophone::applyLiveMicrophone(
    const CapturePreferences& preferences, std::function<void(bool, std::string)> completion) {
  RecordingOwner* owner = owner_.get();
  const std::shared_ptr<NativeAudioFlowCoordinator> flow = owner ? owner->audioFlow() : nullptr;
  return flow && flow->applyLiveMicrophone(preferences, std::move(completion));
}

void RecordingLiveMicrophone::publishCapturePreferences() {
  RecordingOwner* owner = owner_.get();
  if (const std::shared_ptr<NativeAudioFlowCoordinator> flow = owner ? owner->audioFlow() : nullptr)
    flow->publishCapturePreferences();
}

}  // namespace norvale
