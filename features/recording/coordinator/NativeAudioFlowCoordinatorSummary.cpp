// The summary side of the recording coordinator: the service's summary
// dispatch after a recording ends, the observation of a summary job until it
// offers a candidate, and the report of summary failures.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/coordinator/SummaryApply.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/rules/SummaryFailureReport.h"
#include "features/session/http/HTTPFailure.h"
#include "features/summaries/rules/CaptureSummaryDispatch.h"
#include "features/summaries/rules/SummaryJobReply.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

constexpr std::uint64_t kSecondNS = 1'000'000'000;
constexpr std::uint64_t kDispatchPauseNS = 2 * kSecondNS;
// A job is evaluated at most this many times, about a second apart.
constexpr int kMaximumJobEvaluations = 120;

constexpr const char* kDispatchInvalid =
    "収録は終了しています。要約の準備応答を確認できません。「更新」で確認してください。（確認コード"
    ": "
    "SUMMARY_DISPATCH_INVALID）";
constexpr const char* kDispatchPending =
    "収録は終了しています。要約の準備結果はまだ確定していません。「更新」で確認してください。（確認"
    "コー"
    "ド: SUMMARY_DISPATCH_PENDING）";
constexpr const char* kDispatchUnconfirmed =
    "収録は終了していますが、要約の準備結果を確認できません。「更新」で確認してください。（確認コー"
    "ド: "
    "SUMMARY_DISPATCH_UNCONFIRMED）";

using recording_flow::isCancellation;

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
  return summary_->endDispatch && summary_->endDispatch->pending;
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
  if (summary_->endDispatch && summary_->endDispatch->pending) {
    auto read = refreshEndDispatch(summary_->endDispatch->token, e, false);
    co_await std::move(read);
  }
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

// --- End dispatch ---------------------------------------------------------------------

bool NativeAudioFlowCoordinator::ownsEndDispatch(const crypto::UUID& token, std::int64_t e) const {
  return valid_ && epoch_ == e && canAct_() && summary_->endDispatch &&
         summary_->endDispatch->token == token;
}

void NativeAudioFlowCoordinator::adoptEndDispatch(const json& session, const std::string& sessionID,
                                                  std::int64_t e, bool explicitlyRequested) {
  if (!valid_ || epoch_ != e || !canAct_() || !session.is_object() || session.empty() ||
      !RecordingDiagnostics::stringEquals(session, "id", sessionID) ||
      !RecordingDiagnostics::stringEquals(session, "meeting_id", meetingID_)) {
    return;
  }
  cancelEndDispatch(false);
  summary_->restoreRevision += 1;
  NativeAudioFlowCoordinatorSummaryState::EndDispatchOwner owner;
  owner.sessionID = sessionID;
  owner.epoch = e;
  owner.explicitlyRequested = explicitlyRequested;
  owner.budget = CaptureSummaryObservationBudget(leaseNowNS_());
  const crypto::UUID token = owner.token;
  summary_->endDispatch = std::move(owner);
  applyEndDispatch(session, token, e);
  if (ownsEndDispatch(token, e) && summary_->endDispatch->pending) {
    summary_->endDispatchTask = scope_.spawn(observeEndDispatch(token, e));
  }
}

void NativeAudioFlowCoordinator::applyEndDispatch(const json& session, const crypto::UUID& token,
                                                  std::int64_t e) {
  if (!ownsEndDispatch(token, e)) return;
  auto& owner = *summary_->endDispatch;
  const auto invalid = [this] {
    summaryState_ = "QUEUED";
    status_ = kDispatchInvalid;
    publish();
  };
  const bool abnormal = RecordingDiagnostics::stringEquals(session, "state", "ENDED_ABNORMAL");
  if (!RecordingDiagnostics::stringEquals(session, "state", "ENDED") && !abnormal) return invalid();
  // The service's session record says "COMPLETED" where the dispatch rules
  // were first written with "COMPLETE"; both mean the capture is complete.
  if (!RecordingDiagnostics::stringEquals(session, "capture_state", "COMPLETE") &&
      !RecordingDiagnostics::stringEquals(session, "capture_state", "COMPLETED")) {
    return invalid();
  }
  const auto unconfirmed = session.find("has_unconfirmed_input");
  const bool hasUnconfirmedFlag = unconfirmed != session.end();
  if (hasUnconfirmedFlag && !unconfirmed->is_boolean()) return invalid();
  if (abnormal || captureInputUnconfirmed_ || (hasUnconfirmedFlag && unconfirmed->get<bool>())) {
    owner.pending = false;
    summaryState_ = "IDLE";
    recordingNotesFailed_ = true;
    status_ = abnormal
                  ? RecordingDiagnostics::finalizationMessage(session)
                  : "収録は終了していますが、未確定の音声があるため、要約は自動生成していません。"
                    "保存済みの内容を確認してください。";
    publish();
    return;
  }
  const CaptureSummaryDispatch::Projection projection = CaptureSummaryDispatch::parse(session);
  if (projection.outcome != CaptureSummaryDispatch::Outcome::value) return invalid();
  const CaptureSummaryDispatch& dispatch = *projection.dispatch;
  switch (dispatch.state()) {
    case CaptureSummaryDispatch::State::pending:
      summaryState_ = "QUEUED";
      status_ = "収録は終了しています。要約を準備しています。";
      publish();
      return;
    case CaptureSummaryDispatch::State::skipped:
      owner.pending = false;
      summaryState_ = "IDLE";
      status_ =
          "収録は終了しています。要約は自動生成していません。保存済みの内容を確認して、必要なら明示"
          "的に生成してください。";
      publish();
      return;
    case CaptureSummaryDispatch::State::failed: {
      owner.pending = false;
      summaryState_ = "FAILED";
      recordingNotesFailed_ = true;
      const json code = dispatch.detail();
      status_ = SummaryFailureReport::resourceMessage(&code, "SUMMARY_DISPATCH_FAILED");
      publish();
      return;
    }
    case CaptureSummaryDispatch::State::jobCreated: {
      const std::string job = dispatch.detail();
      owner.pending = false;
      owner.jobID = job;
      endEligibleJob_ = job;
      if (owner.explicitlyRequested) {
        summary_->explicitEligibleJob = job;
      } else {
        summary_->explicitEligibleJob.reset();
      }
      handoffNewSummaryJob(job, e);
      observeJob(job, e, false, std::nullopt);
      publish();
      return;
    }
  }
}

Task<void> NativeAudioFlowCoordinator::observeEndDispatch(crypto::UUID token, std::int64_t e) {
  for (;;) {
    if (!ownsEndDispatch(token, e) || !summary_->endDispatch->pending) break;
    if (!summary_->endDispatch->budget.admit(leaseNowNS_())) {
      status_ = kDispatchPending;
      publish();
      break;
    }
    auto read = refreshEndDispatch(token, e, true);
    co_await std::move(read);
    if (!ownsEndDispatch(token, e) || !summary_->endDispatch->pending) break;
    const std::uint64_t remaining = summary_->endDispatch->budget.remainingNS(leaseNowNS_());
    if (remaining == 0) {
      status_ = kDispatchPending;
      publish();
      break;
    }
    bool slept = true;
    try {
      auto pause = sleepNS(std::min(remaining, kDispatchPauseNS));
      co_await std::move(pause);
    } catch (...) {
      // A cancelled pause ends the waiting; its owner is stopping it.
      slept = false;
    }
    if (!slept) break;
  }
  if (summary_->endDispatch && summary_->endDispatch->token == token) {
    summary_->endDispatchTask.reset();
  }
}

Task<void> NativeAudioFlowCoordinator::refreshEndDispatch(crypto::UUID token, std::int64_t e,
                                                          bool automatic) {
  if (!ownsEndDispatch(token, e) || !summary_->endDispatch->pending) co_return;
  const std::string sessionID = summary_->endDispatch->sessionID;
  const CancellationToken cancellation = co_await currentCancellation();
  std::exception_ptr failure;
  json reply;
  try {
    const std::optional<std::string> path = CapturePath::session(sessionID);
    if (!path) throw AudioCaptureFailure(Kind::invalidReceipt);
    auto read = request(*path, "GET", std::nullopt, std::nullopt, std::nullopt, e);
    reply = co_await std::move(read);
    if (ownsEndDispatch(token, e) && summary_->endDispatch->pending &&
        (!RecordingDiagnostics::stringEquals(reply, "id", sessionID) ||
         !RecordingDiagnostics::stringEquals(reply, "meeting_id", meetingID_))) {
      throw AudioCaptureFailure(Kind::invalidReceipt);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (cancellation.isCancelled() || isCancellation(failure)) co_return;
    if (!ownsEndDispatch(token, e) || !summary_->endDispatch->pending) co_return;
    if (RecordingDiagnostics::httpStatusIn(failure, {401, 403, 404, 410})) {
      fail(failure, e, FailureStage::summary, std::nullopt, false, true);
    } else {
      status_ = kDispatchUnconfirmed;
      publish();
    }
    co_return;
  }
  if (!ownsEndDispatch(token, e) || !summary_->endDispatch->pending) co_return;
  // A reading that arrives after the window is still applied: a final
  // decision it carries would otherwise be lost until the user refreshes.
  applyEndDispatch(reply, token, e);
  if (automatic && ownsEndDispatch(token, e) && summary_->endDispatch->pending &&
      summary_->endDispatch->budget.remainingNS(leaseNowNS_()) == 0) {
    status_ = kDispatchPending;
    publish();
  }
}

void NativeAudioFlowCoordinator::cancelEndDispatch(bool superseding) {
  const std::optional<NativeAudioFlowCoordinatorSummaryState::EndDispatchOwner> previous =
      summary_->endDispatch;
  if (summary_->endDispatchTask) summary_->endDispatchTask->cancel();
  summary_->endDispatchTask.reset();
  if (previous && previous->jobID && previous->jobID == summary_->observedJob) {
    if (summary_->jobTask) summary_->jobTask->cancel();
    summary_->jobTask.reset();
    summary_->observation.reset();
    summary_->observedJob.reset();
    summary_->restoreRevision += 1;
  }
  summary_->endDispatch.reset();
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
