// What the note side tells the recording coordinator about the meeting's
// summary input: whether a transcript and a saved summary exist, and an
// enhance request whose note input could not be proved saved.

#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"

namespace norvale {

void NativeAudioFlowCoordinator::updateSummaryAvailability(std::optional<bool> hasTranscript,
                                                           std::optional<bool> hasSavedSummary) {
  const bool transcript = hasTranscript.value_or(summary_->summaryTranscriptAvailable);
  const std::optional<bool> saved = hasSavedSummary ? hasSavedSummary : savedSummaryAvailable_;
  if (!valid_) return;
  if (transcript == summary_->summaryTranscriptAvailable && saved == savedSummaryAvailable_) return;
  summary_->summaryTranscriptAvailable = transcript;
  savedSummaryAvailable_ = saved;
  publish();
}

bool NativeAudioFlowCoordinator::summaryTranscriptAvailable() const {
  return summary_->summaryTranscriptAvailable;
}

void NativeAudioFlowCoordinator::enhancePreparationFailed(const std::string& message) {
  if (!valid_) return;
  summary_->enhancePreparing = false;
  status_ = message;
  recordingNotesFailed_ = true;
  publish();
}

}  // namespace norvale
