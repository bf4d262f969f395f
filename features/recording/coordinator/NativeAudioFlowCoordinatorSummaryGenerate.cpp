// The panel's summary generation: the template preflight, the choice of the
// summary model, and the job request (SummaryJobRequest), each step under the
// generation fence.

#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/SummaryApply.h"
#include "features/recording/coordinator/SummaryJobRequest.h"
#include "features/recording/coordinator/SummaryModelChoice.h"
#include "features/recording/rules/CapturePath.h"
#include "features/summaries/rules/SummaryGenerationSlot.h"
#include "features/summaries/rules/SummaryPanelFacts.h"
#include "features/summaries/rules/SummaryTemplateCoordinator.h"
#include "features/summaries/rules/SummaryTemplateFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// generation sorts its failures with this: a template failure asks the user to check the inputs
// and the template, while the others go to summaryFailure.
bool isTemplateFailure(const std::exception_ptr& error) {
  return exceptionIs<SummaryTemplateFailure>(error);
}

}  // namespace

// Built on first use and kept from then on, so a ticket issued by preflight is later validated by
// the same instance. The host comes first because the template coordinator is constructed over a
// reference to it.
SummaryTemplateCoordinator& NativeAudioFlowCoordinator::templates() {
  if (!summary_->templates) {
    if (!templatesHost_) templatesHost_ = std::make_unique<TemplatesHost>(*this);
    summary_->templates = std::make_unique<SummaryTemplateCoordinator>(workspaceID_, actorID_,
                                                                       *templatesHost_, &executor_);
  }
  return *summary_->templates;
}

const std::string& NativeAudioFlowCoordinator::selectedSummaryModel() const {
  return models_->selected();
}

// The recording reason is filled in only once the readiness has been read; until then the fact
// keeps its default. The admission is copied into the callback, which therefore does not reach
// back into this object for it.
bool NativeAudioFlowCoordinator::summaryInputsReady() const {
  SummaryPanelFacts facts;
  facts.canGenerate = [admission = admission_] { return admission->canApply(); };
  facts.state = state();
  facts.summaryState = std::string(wireName(summaryState_));
  facts.accessRaw = access_.raw;
  facts.accessTranscript = access_.transcript;
  if (readiness_) facts.recordingReason = readiness_->recordingReason();
  facts.endApplyActive = summaryApply_->active();
  facts.endApplyIntent = summaryApply_->intentStored();
  facts.endEligibleJob = endEligibleJob_.has_value();
  facts.pendingCaptureControl = pendingCaptureControl_.has_value();
  return SummaryGenerationSlot::inputsReady(facts);
}

// Clears the activity only if it is still the one this generation started with, so a late finish
// cannot clear the mark of a newer press. Does nothing once the epoch has moved on.
void NativeAudioFlowCoordinator::endGenerationActivity(std::optional<crypto::UUID> activity,
                                                       std::int64_t e) {
  if (!activity || !valid_ || epoch_ != e) return;
  if (summary_->generationActivity != activity) return;
  summary_->generationActivity.reset();
  publish();
}

Task<void> NativeAudioFlowCoordinator::refreshSummaryModels(std::int64_t e) {
  return models_->refresh(e);
}

// Run after the preflight and handed to the model choice, since the epoch, the inputs or the
// template may change while either is suspended. A missing ticket counts as stale, so generation
// must store one before calling this.
void NativeAudioFlowCoordinator::generationFence(std::int64_t e,
                                                 const CancellationToken& cancellation) {
  fence(e, cancellation);
  if (!summaryInputsReady() || !summary_->generationTicket) {
    throw SummaryTemplateFailure(SummaryTemplateFailure::Kind::stale);
  }
  templates().validate(*summary_->generationTicket);
}

// Returns silently while an apply from the recording's end is active, stored or awaited, and with
// a status message when the inputs or the template selection are not ready. busy_ and the activity
// are set before the spawn, so the next press finds them at once.
void NativeAudioFlowCoordinator::generateSummaryCommand(const json& payload) {
  if (summaryApply_->active() || summaryApply_->intentStored() || endEligibleJob_) return;
  const auto revision = integer(member(payload, "selectionRevision"), 0, kMaxSafeInteger);
  if (!summaryInputsReady() || !templates().acceptsGeneration(revision)) {
    status_ = "入力の保存とテンプレートの選択を確認してから、要約を作成してください。";
    publish();
    return;
  }
  // What a generation from the recording left behind gives way to this one.
  summary_->explicitEligibleJob.reset();
  summary_->endCandidate.reset();
  endEligibleJob_.reset();
  recordingNotesFailed_ = false;
  if (busy_) return;
  cancelEndDispatch(true);
  const crypto::UUID activity = crypto::UUID::random();
  summary_->generationActivity = activity;
  busy_ = true;
  scope_.spawn(generation(payload, epoch_, activity));
}

// The payload is taken by value because the coroutine can outlive the command's reference.
Task<void> NativeAudioFlowCoordinator::generation(json payload, std::int64_t e,
                                                  crypto::UUID activity) {
  const CancellationToken cancellation = co_await currentCancellation();
  std::exception_ptr failure;
  try {
    fence(e, cancellation);
    const auto revision = integer(member(payload, "selectionRevision"), 0, kMaxSafeInteger);
    auto preflight =
        templates().preflight(revision, [admission = admission_] { return admission->canApply(); });
    summary_->generationTicket = co_await std::move(preflight);
    generationFence(e, cancellation);
    auto choose =
        models_->select(payload, e, [this, e, cancellation] { generationFence(e, cancellation); });
    co_await std::move(choose);
    auto request = generate(e);
    co_await std::move(request);
  } catch (...) {
    failure = std::current_exception();
  }
  // Dropped on success and failure alike, so a later generationFence cannot pass on a spent
  // ticket.
  summary_->generationTicket.reset();
  if (failure) {
    if (isTemplateFailure(failure)) {
      if (valid_ && epoch_ == e) {
        busy_ = false;
        status_ = "入力の保存とテンプレートを確認して、もう一度要約を作成してください。";
        publish();
      }
    } else {
      if (valid_ && epoch_ == e) busy_ = false;
      summaryFailure(failure, e);
    }
  }
  endGenerationActivity(activity, e);
}

void NativeAudioFlowCoordinator::selectModelCommand(const json& payload) {
  if (busy_) return;
  busy_ = true;
  loadRetry_.reset();
  // The coroutine is a captureless lambda with parameters: parameters are copied into the
  // coroutine frame, while captures would die with the lambda object at the end of this statement.
  scope_.spawn([](NativeAudioFlowCoordinator* self, json payload, std::int64_t e) -> Task<void> {
    const CancellationToken cancellation = co_await currentCancellation();
    std::exception_ptr failure;
    try {
      self->fence(e, cancellation);
      auto choose = self->models_->select(std::move(payload), e, [] {});
      co_await std::move(choose);
    } catch (...) {
      failure = std::current_exception();
    }
    if (self->valid_ && self->epoch_ == e) self->busy_ = false;
    if (failure) {
      self->summaryFailure(failure, e);
    } else {
      self->publish();
    }
  }(this, payload, epoch_));
}

Task<void> NativeAudioFlowCoordinator::generate(std::int64_t e) {
  failureStage_ = FailureStage::summary;
  // busy_ must be down on entry; this method raises it for the job request and lowers it on both
  // outcomes. A recording that is starting, running, waiting for the network or finalizing is
  // refused too.
  if (busy_ || state_ == CaptureFlowState::recording || state_ == CaptureFlowState::networkWait ||
      state_ == CaptureFlowState::finalizing || state_ == CaptureFlowState::starting) {
    throw AudioCaptureFailure(Kind::invalidState);
  }
  const std::optional<std::string> meetingPath = CapturePath::meeting(meetingID_);
  if (!meetingPath) throw AudioCaptureFailure(Kind::invalidState);
  busy_ = true;
  publish();
  const CancellationToken cancellation = co_await currentCancellation();
  std::exception_ptr failure;
  try {
    const std::string job = co_await jobRequest_->run(e, cancellation);
    handoffNewSummaryJob(job, e);
    observeJob(job, e, false, std::nullopt);
  } catch (...) {
    // Held back so that busy_ is lowered and published before the error travels on to generation,
    // which picks the message.
    failure = std::current_exception();
  }
  busy_ = false;
  publish();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace norvale
