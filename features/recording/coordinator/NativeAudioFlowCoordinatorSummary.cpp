// The summary side of the recording coordinator: the observation of a
// summary job until it offers a candidate, and the report of summary
// failures. Its parts of their own are reached from here: the service's
// decision after a recording ends (EndSummaryDispatch) and the writing of a
// candidate into the note (SummaryApply).

#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "features/recording/coordinator/EndSummaryDispatch.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/SummaryApply.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/rules/SummaryFailureReport.h"
#include "features/session/http/HTTPFailure.h"
#include "features/summaries/rules/SummaryJobReply.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::uint64_t kSecondNS = 1'000'000'000;
// A job is evaluated at most this many times, about a second apart.
constexpr int kMaximumJobEvaluations = 120;

// A refusal after which the pending summary of the job is given up.
bool dropsPendingObservation(const std::exception_ptr& error) {
  const auto* failure = exceptionAs<HTTPFailure>(error);
  if (failure == nullptr) return false;
  const auto& code = failure->safeCode();
  if (failure->status() == 404) return code == "NOT_FOUND" || code == "TEMPLATE_UNAVAILABLE";
  if (failure->status() == 409) return code == "SOURCE_INVALIDATED";
  return failure->status() == 410;
}

}  // namespace

// --- Summary requests ---------------------------------------------------------------

Task<json> NativeAudioFlowCoordinator::summaryRequest(std::string path, std::string method,
                                                      std::optional<json> body,
                                                      std::optional<std::string> key,
                                                      std::int64_t e,
                                                      std::function<void()> beforeDispatch) {
  const CancellationToken cancellation = co_await currentCancellation();
  fence(e, cancellation);
  AudioFlowAPI::BeforeDispatch check = [this, e, cancellation, beforeDispatch] {
    fence(e, cancellation);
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

Task<void> NativeAudioFlowCoordinator::refreshSummaryOutcomes(std::int64_t e) {
  auto dispatch = endDispatch_->refresh(e);
  co_await std::move(dispatch);
  auto outcome = summaryApply_->refreshStoredOutcome(e);
  co_await std::move(outcome);
}

// --- Failures ---------------------------------------------------------------------------

void NativeAudioFlowCoordinator::summaryFailure(std::exception_ptr error, std::int64_t e) {
  if (!valid_ || epoch_ != e) return;
  const SummaryFailureReport report =
      SummaryFailureReport::decide(error, summaryApply_->intentStored(), canAct_());
  switch (report.action) {
    case SummaryFailureReport::Action::ignore:
      return;
    case SummaryFailureReport::Action::invalidate:
      invalidate();
      return;
    case SummaryFailureReport::Action::unconfirmed:
      status_ = report.status;
      publish();
      return;
    case SummaryFailureReport::Action::sink:
      summary_->candidate.reset();
      summary_->candidateJob.reset();
      summaryState_ = "FAILED";
      fail(error, e, FailureStage::summary, std::nullopt, false, true);
      return;
    case SummaryFailureReport::Action::show:
      summary_->candidate.reset();
      summary_->candidateJob.reset();
      summaryState_ = "FAILED";
      status_ = report.status;
      publish();
      return;
  }
}

// --- End dispatch, followed by EndSummaryDispatch ------------------------------------

void NativeAudioFlowCoordinator::adoptEndDispatch(const json& session, const std::string& sessionID,
                                                  std::int64_t e, bool explicitlyRequested) {
  if (!current(e) || !endDispatch_->describes(session, sessionID)) return;
  cancelEndDispatch(false);
  summary_->restoreRevision += 1;
  endDispatch_->adopt(session, sessionID, e, explicitlyRequested);
}

void NativeAudioFlowCoordinator::cancelEndDispatch(bool superseding) {
  const std::optional<EndSummaryDispatch::Withdrawn> previous = endDispatch_->withdraw();
  if (previous && previous->jobID && previous->jobID == summary_->observedJob) {
    if (summary_->jobTask) summary_->jobTask->cancel();
    summary_->jobTask.reset();
    summary_->observation.reset();
    summary_->observedJob.reset();
    summary_->restoreRevision += 1;
  }
  if (superseding && previous && !summaryApply_->intentStored() && !summaryApply_->active() &&
      (!summary_->candidateJob || summary_->candidateJob == previous->jobID)) {
    summary_->candidate.reset();
    summary_->candidateJob.reset();
    summaryState_ = "IDLE";
    recordingNotesFailed_ = false;
  }
}

// --- Job observation ------------------------------------------------------------------

void NativeAudioFlowCoordinator::handoffNewSummaryJob(const std::string& job, std::int64_t e) {
  if (!valid_ || epoch_ != e || !canAct_() || !crypto::UUID::isCanonical(job)) return;
  if (onNewSummaryJob) onNewSummaryJob(job);
}

void NativeAudioFlowCoordinator::clearPendingSummaryObservation(const std::string& job) {
  if (endEligibleJob_ != job) return;
  endEligibleJob_.reset();
  if (summary_->explicitEligibleJob == job) summary_->explicitEligibleJob.reset();
  if (summary_->enhanceJob == job) {
    summary_->enhanceJob.reset();
    summary_->enhanceInput.reset();
  }
}

void NativeAudioFlowCoordinator::observeJob(const std::string& job, std::int64_t e, bool restored,
                                            std::optional<json> initial) {
  if (!crypto::UUID::parse(job)) return;
  if (summary_->endCandidate && summary_->endCandidate->jobID != job) {
    summary_->endCandidate.reset();
  }
  summary_->restoreRevision += 1;
  if (summary_->observedJob == job && summary_->observation) return;
  if (summary_->jobTask) summary_->jobTask->cancel();
  summary_->candidate.reset();
  summary_->candidateJob.reset();
  const crypto::UUID token = crypto::UUID::random();
  summary_->observation = token;
  summary_->observedJob = job;
  if (initial && !initial->empty() && SummaryJobReply::finished(*initial)) {
    summaryState_ = "IDLE";
  } else {
    summaryState_ = "QUEUED";
    publish();
  }
  summary_->jobTask = scope_.spawn(jobObservation(job, e, restored, std::move(initial), token));
}

bool NativeAudioFlowCoordinator::retryPendingSummaryObservation() {
  if (!valid_ || !canAct_() || !endEligibleJob_ || busy_ || summaryApply_->active() ||
      summaryApply_->intentStored() || pendingCaptureControl_ ||
      (state_ != CaptureFlowState::idle && state_ != CaptureFlowState::error &&
       state_ != CaptureFlowState::completed && state_ != CaptureFlowState::ended)) {
    return false;
  }
  recordingNotesFailed_ = false;
  loadRetry_.reset();
  observeJob(*endEligibleJob_, epoch_, false, std::nullopt);
  return true;
}

Task<void> NativeAudioFlowCoordinator::jobObservation(std::string job, std::int64_t e,
                                                      bool restored, std::optional<json> initial,
                                                      crypto::UUID token) {
  const CancellationToken cancellation = co_await currentCancellation();
  const auto observing = [this, &token] { return summary_->observation == token; };
  std::exception_ptr failure;
  try {
    json object;
    bool fromLatest = false;
    if (initial) {
      fence(e, cancellation);
      object = std::move(*initial);
    } else if (restored) {
      auto read = request("/v1/meetings/" + meetingID_ + "/summary-jobs/latest", "GET",
                          std::nullopt, std::nullopt, std::nullopt, e);
      object = co_await std::move(read);
      fromLatest = true;
    } else {
      auto read =
          request("/v1/summary-jobs/" + job, "GET", std::nullopt, std::nullopt, std::nullopt, e);
      object = co_await std::move(read);
    }
    for (int polls = 0;; ++polls) {
      if (fromLatest) {
        if (!observing()) co_return;
        const std::optional<json> latest = SummaryJobReply::latest(object, meetingID_);
        if (!latest) {
          summary_->candidate.reset();
          summary_->candidateJob.reset();
          summaryState_ = "IDLE";
          publish();
          break;
        }
        const std::string id = (*latest)["id"].get<std::string>();
        if (id != job) {
          observeJob(id, e, true, *latest);
          co_return;
        }
        object = *latest;
      }
      if (!observing()) co_return;
      const SummaryJobReply::Reading reading = SummaryJobReply::read(object);
      if (reading.step == SummaryJobReply::Step::failed) {
        clearPendingSummaryObservation(job);
        summary_->candidate.reset();
        summary_->candidateJob.reset();
        summaryState_ = "FAILED";
        const auto code = object.find("error_code");
        status_ = SummaryFailureReport::resourceMessage(code == object.end() ? nullptr : &*code,
                                                        "SUMMARY_JOB_FAILED");
        publish();
        break;
      }
      if (reading.step == SummaryJobReply::Step::applied) {
        clearPendingSummaryObservation(job);
        // The service says this job's summary is in the note: an end apply
        // of it whose reply was lost is settled, not left to block every
        // later summary write.
        if (summaryApply_->settleByAppliedJob(job)) summary_->endCandidate.reset();
        if (!restored) {
          summary_->recordingNotesFinished = true;
          savedSummaryAvailable_ = true;
        }
        recordingNotesFailed_ = false;
        summary_->candidate.reset();
        summary_->candidateJob.reset();
        summaryState_ = "IDLE";
        status_ = "要約はノートに反映されています。";
        publish();
        break;
      }
      if (reading.step == SummaryJobReply::Step::candidate) {
        const std::string candidateID = reading.candidateID;
        auto read = request("/v1/summary-candidates/" + candidateID, "GET", std::nullopt,
                            std::nullopt, std::nullopt, e);
        const json reply = co_await std::move(read);
        if (!observing()) co_return;
        const SummaryJobReply::Candidate candidate =
            SummaryJobReply::candidate(reply, candidateID, job, meetingID_);
        summary_->candidate = candidate.record(candidateID);
        summary_->candidateJob = job;
        summaryState_ = "READY";
        publish();
        if (restored || endEligibleJob_ != job || !observing()) break;
        endEligibleJob_.reset();
        EndSummaryCandidate offer;
        offer.jobID = job;
        offer.candidateID = candidateID;
        offer.expectedRevision = candidate.expectedRevision;
        offer.explicitlyRequested = summary_->explicitEligibleJob == job;
        if (summary_->enhanceInput && summary_->enhanceJob == job)
          offer.inputOperation = summary_->enhanceInput->operation;
        summary_->endCandidate = offer;
        if (onEndSummaryCandidate) {
          auto application = onEndSummaryCandidate(offer);
          co_await std::move(application);
        }
        break;
      }
      summaryState_ = "RUNNING";
      publish();
      auto pause = sleepNS(kSecondNS);
      co_await std::move(pause);
      if (polls >= kMaximumJobEvaluations - 1) {
        fence(e, cancellation);
        if (observing()) {
          if (endEligibleJob_ == job) {
            summaryState_ = "FAILED";
            loadRetry_ = "SUMMARY";
          }
          status_ = "要約は処理中です。更新して確認してください。";
          publish();
        }
        break;
      }
      auto again = restored ? request("/v1/meetings/" + meetingID_ + "/summary-jobs/latest", "GET",
                                      std::nullopt, std::nullopt, std::nullopt, e)
                            : request("/v1/summary-jobs/" + job, "GET", std::nullopt, std::nullopt,
                                      std::nullopt, e);
      object = co_await std::move(again);
      fromLatest = restored;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !cancellation.isCancelled() && observing()) {
    if (dropsPendingObservation(failure)) clearPendingSummaryObservation(job);
    summaryFailure(failure, e);
    if (valid_ && epoch_ == e && RecordingDiagnostics::retryableLoadFailure(failure)) {
      loadRetry_ = "SUMMARY";
      publish();
    }
  }
  if (observing()) {
    summary_->observation.reset();
    summary_->jobTask.reset();
  }
}

}  // namespace norvale
