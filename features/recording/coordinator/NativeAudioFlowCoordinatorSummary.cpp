// The summary side of the recording coordinator: the report of summary
// failures, and the way to its parts of their own: the service's decision
// after a recording ends (EndSummaryDispatch), the following of a summary
// job until it offers a candidate (SummaryJobObservation) and the writing of
// a candidate into the note (SummaryApply).

#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/EndSummaryDispatch.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/RecordingSummaryHost.h"
#include "features/recording/coordinator/SummaryApply.h"
#include "features/recording/coordinator/SummaryJobObservation.h"
#include "features/recording/rules/SummaryFailureReport.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

// --- Summary requests ---------------------------------------------------------------

Task<json> NativeAudioFlowCoordinator::summaryRequest(std::string path, std::string method,
                                                      std::optional<json> body,
                                                      std::optional<std::string> key,
                                                      std::int64_t e,
                                                      std::function<void()> beforeDispatch) {
  const CancellationToken cancellation = co_await currentCancellation();
  // The same epoch and token are checked three times: here, right before the request leaves, and
  // after the reply, since both can change while this coroutine is suspended.
  fence(e, cancellation);
  AudioFlowAPI::BeforeDispatch check = [this, e, cancellation, beforeDispatch] {
    fence(e, cancellation);
    // The caller's check runs after the fence, so a flag it sets to mark the request as leaving
    // stays unset when the fence throws.
    if (beforeDispatch) beforeDispatch();
  };
  std::exception_ptr failure;
  json reply;
  try {
    reply = co_await api_->call(std::move(path), std::move(method), std::move(body), std::move(key),
                                {}, std::move(check));
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is reported once here and then rethrown unchanged, so callers can still tell an
  // HTTP refusal from a lost answer.
  if (failure) {
    reportTransport(failure);
    std::rethrow_exception(failure);
  }
  fence(e, cancellation);
  co_return reply;
}

std::optional<json> NativeAudioFlowCoordinator::summaryCandidate() const {
  return summary_->candidate;
}

bool NativeAudioFlowCoordinator::endDispatchPending() const {
  return endDispatch_->pending();
}

// --- The end of a recording's summary, written by SummaryApply --------------------------

bool NativeAudioFlowCoordinator::endApplyIntentStored() const {
  return summaryApply_->intentStored();
}

bool NativeAudioFlowCoordinator::acceptsEndSummary(const EndSummaryCandidate& candidate) const {
  return summaryApply_->accepts(candidate);
}

void NativeAudioFlowCoordinator::deferEndSummary(const EndSummaryCandidate& candidate) {
  summaryApply_->defer(candidate);
}

// Not a coroutine itself: it moves both arguments on and hands back the task of SummaryApply,
// which the caller has to await.
Task<bool> NativeAudioFlowCoordinator::performEndSummary(EndSummaryCandidate candidate,
                                                         std::function<void()> beforeDispatch) {
  return summaryApply_->perform(std::move(candidate), std::move(beforeDispatch));
}

std::optional<std::int64_t> NativeAudioFlowCoordinator::confirmedSummaryRevision(
    const EndSummaryCandidate& candidate) const {
  return summaryApply_->confirmedRevision(candidate);
}

void NativeAudioFlowCoordinator::finishEndSummary(const EndSummaryCandidate& candidate,
                                                  bool displayed) {
  summaryApply_->finish(candidate, displayed);
}

// The two refreshes run strictly one after the other. The second task is created only when the
// first has finished, and a throw from the first skips it.
Task<void> NativeAudioFlowCoordinator::refreshSummaryOutcomes(std::int64_t e) {
  auto dispatch = endDispatch_->refresh(e);
  co_await std::move(dispatch);
  auto outcome = summaryApply_->refreshStoredOutcome(e);
  co_await std::move(outcome);
}

// --- Failures ---------------------------------------------------------------------------

void NativeAudioFlowCoordinator::summaryFailure(std::exception_ptr error, std::int64_t e) {
  // A failure that arrives late, from an epoch that has since been replaced, must not change the
  // state of the current one.
  if (!valid_ || epoch_ != e) return;
  const SummaryFailureReport report =
      SummaryFailureReport::decide(error, summaryApply_->intentStored(), admission_->canAct());
  switch (report.action) {
    case SummaryFailureReport::Action::ignore:
      return;
    case SummaryFailureReport::Action::invalidate:
      invalidate();
      return;
    // Only the status text changes here. The candidate, its job and the summary state stay, so the
    // same candidate can still be followed up once the outcome is known.
    case SummaryFailureReport::Action::unconfirmed:
      status_ = report.status;
      publish();
      return;
    case SummaryFailureReport::Action::sink:
      // The candidate and its job are cleared together, here and below, so that neither is left
      // without the other. This case leaves the reporting to fail(), while the show case sets the
      // status and publishes itself.
      summary_->candidate.reset();
      summary_->candidateJob.reset();
      summaryState_ = SummaryProgress::failed;
      fail(error, e, FailureStage::summary, std::nullopt, false, true);
      return;
    case SummaryFailureReport::Action::show:
      summary_->candidate.reset();
      summary_->candidateJob.reset();
      summaryState_ = SummaryProgress::failed;
      status_ = report.status;
      publish();
      return;
  }
}

// --- End dispatch, followed by EndSummaryDispatch ------------------------------------

void NativeAudioFlowCoordinator::adoptEndDispatch(const json& session, const std::string& sessionID,
                                                  std::int64_t e, bool explicitlyRequested) {
  if (!current(e) || !endDispatch_->describes(session, sessionID)) return;
  // The earlier dispatch has to be withdrawn before the new one is adopted, or the withdrawal
  // would hit the new one. Passing false leaves a candidate already on offer untouched.
  cancelEndDispatch(false);
  jobs_->overtake();
  endDispatch_->adopt(session, sessionID, e, explicitlyRequested);
}

void NativeAudioFlowCoordinator::cancelEndDispatch(bool superseding) {
  const std::optional<EndSummaryDispatch::Withdrawn> previous = endDispatch_->withdraw();
  // Observation stops only if it follows the withdrawn dispatch's own job. The separate test of
  // jobID keeps a dispatch that has no job yet from matching when no job is observed either.
  if (previous && previous->jobID && previous->jobID == jobs_->observedJob()) {
    jobs_->stop();
    jobs_->overtake();
  }
  // A superseded dispatch takes its candidate along, except while an apply is stored or running,
  // because that apply still needs the candidate to settle its outcome. A candidate of another job
  // also stays: with job A withdrawn and candidateJob B, nothing is cleared.
  if (superseding && previous && !summaryApply_->intentStored() && !summaryApply_->active() &&
      (!summary_->candidateJob || summary_->candidateJob == previous->jobID)) {
    summary_->candidate.reset();
    summary_->candidateJob.reset();
    summaryState_ = SummaryProgress::idle;
    recordingNotesFailed_ = false;
  }
}

// --- Job observation ------------------------------------------------------------------

void NativeAudioFlowCoordinator::handoffNewSummaryJob(const std::string& job, std::int64_t e) {
  // The host hears of a job only in the current epoch, with the right to act, and under a
  // canonical UUID; otherwise the call does nothing.
  if (!valid_ || epoch_ != e || !admission_->canAct() || !crypto::UUID::isCanonical(job)) return;
  if (summaryHost_) summaryHost_->summaryJobStarted(job);
}

// Forgets a job that was waiting to be observed. Nothing happens unless it is the eligible one,
// and the explicit and enhance marks go only if they name the same job, so marks of a different
// job survive.
void NativeAudioFlowCoordinator::clearPendingSummaryObservation(const std::string& job) {
  if (endEligibleJob_ != job) return;
  endEligibleJob_.reset();
  if (summary_->explicitEligibleJob == job) summary_->explicitEligibleJob.reset();
  if (summary_->enhanceJob == job) {
    summary_->enhanceJob.reset();
    // The prepared input belongs to the enhance job and is dropped with it.
    summary_->enhanceInput.reset();
  }
}

void NativeAudioFlowCoordinator::observeJob(const std::string& job, std::int64_t e, bool restored,
                                            std::optional<json> initial) {
  jobs_->observe(job, e, restored, std::move(initial));
}

// Starts following the eligible job again in the current epoch. True means that an observation was
// started, not that it succeeded. It is refused while an apply is open or running, while a capture
// control is pending, and in any capture state other than the four listed.
bool NativeAudioFlowCoordinator::retryPendingSummaryObservation() {
  if (!valid_ || !admission_->canAct() || !endEligibleJob_ || busy_ || summaryApply_->active() ||
      summaryApply_->intentStored() || pendingCaptureControl_ ||
      (state_ != CaptureFlowState::idle && state_ != CaptureFlowState::error &&
       state_ != CaptureFlowState::completed && state_ != CaptureFlowState::ended)) {
    return false;
  }
  // The old failure marks are cleared before observing, so that they do not outlive the attempt
  // they came from.
  recordingNotesFailed_ = false;
  loadRetry_.reset();
  observeJob(*endEligibleJob_, epoch_, false, std::nullopt);
  return true;
}

}  // namespace norvale
