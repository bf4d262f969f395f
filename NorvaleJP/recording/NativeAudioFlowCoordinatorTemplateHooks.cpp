// The template a generation from the recording runs with, when it is chosen
// outside the panel's catalogue (the note's summary menu): fixed only while
// nothing summary-related is under way, and never changed under a
// generation whose outcome is still owed, only repeated.

#include "NorvaleJP/recording/NativeAudioFlowCoordinator.h"
#include "NorvaleJP/recording/NativeAudioFlowCoordinatorSummaryState.h"
#include "core/summaries/SummaryTemplateCoordinator.h"

namespace norvale {

namespace templatehooks {

constexpr const char* kOperationPending =
    "前の録音・要約処理が終わってからテンプレートを選んでください。（確認コード: "
    "SUMMARY_OPERATION_PENDING）";
constexpr const char* kOutcomeUnknown =
    "前の要約の生成・反映結果を確認してから、別のテンプレートを選んでください。同じ操作の再試行で"
    "は元のテンプレートを保持します。（確認コード: SUMMARY_OUTCOME_UNKNOWN）";
constexpr const char* kNotReady =
    "テンプレートの選択を確定できません。一覧の読み込みを待って、もう一度選んでください。（確認コ"
    "ード: SUMMARY_TEMPLATE_NOT_READY）";

bool standard(const std::optional<SummaryTemplateChoice>& choice) {
  return choice && choice->id == SummaryTemplateChoice::standardID;
}

// The same template as the pending generation's: equal id and version, both
// absent, or the standard template against an absent one.
bool repeats(const std::optional<SummaryTemplateChoice>& choice,
             const std::optional<SummaryTemplateChoice>& pending) {
  if (!choice && !pending) return true;
  if (choice && pending) return choice->id == pending->id && choice->version == pending->version;
  return standard(choice) || standard(pending);
}

}  // namespace templatehooks

bool NativeAudioFlowCoordinator::generationPending() const {
  return summary_->recordingGeneration || summary_->endApplyIntent || endEligibleJob_;
}

bool NativeAudioFlowCoordinator::prepareSummaryTemplateChoice(
    const std::optional<SummaryTemplateChoice>& choice) {
  if (!valid_ || !canAct_()) return false;
  const bool operationRunning = busy_ || summary_->enhancePreparing || summary_->endApplyActive ||
                                summary_->generationActivity || pendingCaptureControl_ ||
                                endDispatchPending() || summaryState_ == "QUEUED" ||
                                summaryState_ == "RUNNING" ||
                                !(state_ == "IDLE" || state_ == "ERROR" || state_ == "COMPLETED" ||
                                  state_ == "ENDED" || state_ == "PAUSED");
  if (operationRunning) {
    status_ = templatehooks::kOperationPending;
    publish();
    return false;
  }
  if (generationPending()) {
    if (summary_->generationChoiceKnown &&
        templatehooks::repeats(choice, summary_->generationChoice))
      return true;
    status_ = templatehooks::kOutcomeUnknown;
    publish();
    return false;
  }
  if (!templates().prepareGenerationChoice(choice)) {
    status_ = templatehooks::kNotReady;
    publish();
    return false;
  }
  if (summary_->candidate || summary_->endCandidate) {
    // A new template replaces the summary on offer from the former
    // recording: its job is no longer followed.
    cancelEndDispatch(false);
    if (summary_->jobTask) summary_->jobTask->cancel();
    summary_->jobTask.reset();
    summary_->observation.reset();
    summary_->observedJob.reset();
    summary_->restoreRevision += 1;
    summary_->endCandidate.reset();
    summary_->candidate.reset();
    summary_->candidateJob.reset();
    endEligibleJob_.reset();
    summary_->explicitEligibleJob.reset();
    summary_->enhanceInput.reset();
    summary_->enhanceJob.reset();
    summaryState_ = "IDLE";
  }
  summary_->generationChoice = choice;
  summary_->generationChoiceKnown = true;
  summary_->preferFreshSummary = true;
  publish();
  return true;
}

std::optional<std::string> NativeAudioFlowCoordinator::pendingSummaryTemplateID() const {
  if (!generationPending() || !summary_->generationChoiceKnown) return std::nullopt;
  if (summary_->generationChoice) return summary_->generationChoice->id;
  return std::string(SummaryTemplateChoice::standardID);
}

}  // namespace norvale
