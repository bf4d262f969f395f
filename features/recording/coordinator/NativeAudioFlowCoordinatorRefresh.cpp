/*
 * Reloads the meeting's details and brings the local recording state into line with the service's
 * session record. A refresh runs cleanup, meeting access, readiness, recoveries and playback, then
 * reconciles the session and finally loads the summary side, while `stage` records how far it came
 * for the error text. Reconciling may resend a stored pause, resume or end, and settles it against
 * the reply before a finished session is torn down. refreshing_ keeps the two loading routes from
 * overlapping, and the captured epoch keeps late results from touching newer state.
 */
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/RecordingPlayback.h"
#include "features/recording/coordinator/UnsentAudioRecovery.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/OperationFailure.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// Also serves as a marker: refresh compares status_ with it at the end to see whether another
// message has replaced it.
const char* const loadingStatus = "情報を読み込んでいます…";

// Builds the suffix for an HTTP failure and returns an empty string for other errors. Status 503
// with request ID "abc" gives "（HTTP 503、問い合わせID: abc）"; without an ID the middle part is left
// out.
std::string httpMetadata(const std::exception_ptr& error) {
  const std::exception_ptr cause = OperationFailure::unwrap(error);
  const auto* failure = exceptionAs<HTTPFailure>(cause);
  if (failure == nullptr) return "";
  std::string text = "（HTTP " + std::to_string(failure->status());
  if (failure->requestID()) text += "、問い合わせID: " + *failure->requestID();
  return text + "）";
}

// An absent or non-boolean member counts as false, so older or partial records raise no warning.
bool unconfirmedInput(const json& record) {
  const auto found = record.find("has_unconfirmed_input");
  return found != record.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

// A caller that already holds the busy flag passes `reserved` to get past it; a refresh in
// progress turns both kinds of caller away.
Task<void> NativeAudioFlowCoordinator::refresh(bool reserved, bool includingTranscript) {
  (void)includingTranscript;  // the transcript window is not wired here
  if (refreshing_) co_return;
  if (!reserved && busy_) co_return;
  const std::int64_t e = epoch_;
  // Remembered because loadRetry_ is cleared at once; the end of the refresh needs it to decide
  // whether to confirm a successful retry.
  const bool retryAtEntry = loadRetry_.has_value();
  if (loadRetry_) status_ = loadingStatus;
  loadRetry_.reset();
  refreshing_ = true;
  busy_ = true;
  publish();

  FailureStage stage = FailureStage::refreshCleanup;
  bool cleanupFailed = false;
  std::exception_ptr failure;
  try {
    if (cleanupSpool_) {
      try {
        cleanupSpool_();
      } catch (...) {
        // Noted separately so that refreshFailure can tell a failed cleanup from a failed load.
        cleanupFailed = true;
        throw;
      }
    }
    stage = FailureStage::refreshMeeting;
    const std::optional<std::string> meetingPath = CapturePath::meeting(meetingID_);
    if (!meetingPath) throw AudioCaptureFailure(Kind::invalidState);
    const json meeting =
        co_await request(*meetingPath, "GET", std::nullopt, std::nullopt, std::nullopt, e);
    const AudioPanelAccess access(meeting);
    // Losing a capture or document grant ends this coordinator's work at once: the new access is
    // not adopted and nothing further is loaded under it.
    if (access.removesCaptureOrDocumentGrant(access_)) {
      invalidate();
    } else {
      adoptScopedAudioAccess(access);
      updateRetentionLock(meeting);
      stage = FailureStage::refreshReadiness;
      co_await refreshReadiness(e);
      // Unsent audio of earlier sessions is offered to whoever may read the
      // raw audio; the summary models, transcript window and latest summary
      // are loaded by their owners, not wired here.
      if (access_.raw && !(readiness_ && readiness_->recordingReason() == "NOT_OWNER")) {
        co_await recovery_->refresh(e);
      } else {
        // Whoever may not read the raw audio must not keep seeing recoveries found earlier, so
        // both lists are emptied.
        retention_->recoveries.clear();
        retention_->recoveryDescriptors.clear();
      }
      if (access_.playback) co_await playback_->refreshAssetsKeepingRows(e);
      stage = FailureStage::refreshSession;
      std::optional<std::string> sid;
      if (sessionInfo_ && sessionInfo_->is_object() && sessionInfo_->contains("id") &&
          (*sessionInfo_)["id"].is_string()) {
        sid = (*sessionInfo_)["id"].get<std::string>();
      }
      // A stop in progress settles the session itself, and reconciling now could change the record
      // under it.
      if (sid && state_ != CaptureFlowState::stopping && state_ != CaptureFlowState::finalizing) {
        co_await reconcileSession(*sid, e);
      }
      auto summaries = refreshSummaryOutcomes(e);
      co_await std::move(summaries);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) refreshFailure(failure, stage, e, cleanupFailed);
  // While a capture session lives nothing can be summarised yet, and a
  // failure of the summary side must not reach the recording.
  if (!failure && valid_ && epoch_ == e && !sessionInfo_ && !pendingCaptureControl_ &&
      (state_ == CaptureFlowState::idle || state_ == CaptureFlowState::error ||
       state_ == CaptureFlowState::completed || state_ == CaptureFlowState::ended)) {
    auto summarySide = summarySideTask(e);
    co_await std::move(summarySide);
  }

  refreshing_ = false;
  // While stopping or finalizing, the flag is left to the stop, which is still at work.
  if (state_ != CaptureFlowState::stopping && state_ != CaptureFlowState::finalizing) busy_ = false;
  // The confirmation appears only after a retry that succeeded and whose loading text is still
  // showing. A message set in the meantime, such as a confirmed pause, is thus kept.
  if (retryAtEntry && valid_ && epoch_ == e && !loadRetry_ && status_ == loadingStatus) {
    status_ = startedAt_ ? "最新の情報を読み込みました。" : "収録は開始していません。";
  }
  publish();
}

void NativeAudioFlowCoordinator::refreshSummaryDetails() {
  if (!valid_ || refreshing_) return;
  scope_.spawn(summaryDetails());
}

// The meeting's access and retention lock and the readiness, then the
// summary side: the models and the latest summary job.
Task<void> NativeAudioFlowCoordinator::summaryDetails() {
  // Asked again inside the task, since another refresh may have begun between the spawn and this
  // first step.
  if (refreshing_) co_return;
  const std::int64_t e = epoch_;
  // busy_ is left alone, unlike in refresh, so the panel's actions are not blocked by this lighter
  // load.
  refreshing_ = true;
  FailureStage stage = FailureStage::refreshMeeting;
  std::exception_ptr failure;
  try {
    const std::optional<std::string> meetingPath = CapturePath::meeting(meetingID_);
    if (!meetingPath) throw AudioCaptureFailure(Kind::invalidState);
    const json meeting =
        co_await request(*meetingPath, "GET", std::nullopt, std::nullopt, std::nullopt, e);
    const AudioPanelAccess access(meeting);
    if (access.removesCaptureOrDocumentGrant(access_)) {
      invalidate();
    } else {
      adoptScopedAudioAccess(access);
      updateRetentionLock(meeting);
      stage = FailureStage::refreshReadiness;
      co_await refreshReadiness(e);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) refreshFailure(failure, stage, e, false);
  if (!failure && valid_ && epoch_ == e) {
    auto summarySide = summarySideTask(e);
    co_await std::move(summarySide);
  }
  refreshing_ = false;
  publish();
}

// The models and the latest job; a failure is the summary side's own, worded
// as a summary failure, and a retryable one can be retried from the panel.
Task<void> NativeAudioFlowCoordinator::summarySideTask(std::int64_t e) {
  std::exception_ptr failure;
  try {
    auto load = loadSummarySide(e);
    co_await std::move(load);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  summaryFailure(failure, e);
  // The retry is offered after the failure has been worded, and only if the epoch is still the one
  // that failed.
  if (valid_ && epoch_ == e && RecordingDiagnostics::retryableLoadFailure(failure))
    loadRetry_ = "SUMMARY";
}

// Decides how far a failed load reaches. It is ignored during a stop, shown as a notice during a
// live recording, and otherwise passed to fail().
void NativeAudioFlowCoordinator::refreshFailure(std::exception_ptr error, FailureStage stage,
                                                std::int64_t e, bool cleanupFailed) {
  const bool denial = RecordingDiagnostics::authorizationDenial(error);
  // A failed detail load must not disturb a stop that is still being settled; an authorization
  // denial gets through even then.
  if ((state_ == CaptureFlowState::stopping || state_ == CaptureFlowState::finalizing) && !denial)
    return;
  const bool retryable = RecordingDiagnostics::retryableLoadFailure(error);
  // A retryable failure during a live capture returns before fail(), so the recording goes on and
  // the panel merely offers to load the details again. Denials and permanent errors do not take
  // this way.
  if (current(e) &&
      (state_ == CaptureFlowState::recording || state_ == CaptureFlowState::networkWait) &&
      capture_.epoch() && !denial && retryable) {
    loadRetry_ = "DETAILS";
    status_ =
        "録音は継続しています。最新の情報を読み込めませんでした。再試行してください。（確認コード"
        ": " +
        RecordingDiagnostics::diagnostic(error, stage) + "）" + httpMetadata(error);
    return;
  }
  // Here a failed cleanup gets no retry offer. The mark is set before fail(), and the HTTP details
  // are appended after it if the offer still stands, because fail() comes between and may write
  // the status.
  if (valid_ && !cleanupFailed && epoch_ == e && retryable) loadRetry_ = "DETAILS";
  fail(error, e, stage, std::nullopt, false, true);
  if (valid_ && epoch_ == e && loadRetry_) status_ += httpMetadata(error);
}

// Reads the session from the service and applies it. If a capture control for this session is
// still unanswered, that control is settled first, and the record is applied only when it shows
// the end.
Task<void> NativeAudioFlowCoordinator::reconcileSession(std::string sid, std::int64_t e) {
  const std::optional<std::string> readPath = CapturePath::session(sid);
  const std::optional<std::string> writePath = CapturePath::control(sid);
  // Both paths are checked before the first request, so an unusable session ID sends nothing.
  if (!readPath || !writePath) throw AudioCaptureFailure(Kind::invalidState);
  const json record =
      co_await request(*readPath, "GET", std::nullopt, std::nullopt, std::nullopt, e);
  // The session may have been replaced or a stop begun during the read; the record is then out of
  // date and is dropped.
  if (!sessionInfo_ || !RecordingDiagnostics::stringEquals(*sessionInfo_, "id", sid) ||
      state_ == CaptureFlowState::stopping || state_ == CaptureFlowState::finalizing) {
    co_return;
  }
  RecordingDiagnostics::validateFinalizationMetadata(record);
  // These flags are taken now because settlePending may clear the pending control before
  // applyRecord needs them. Without a control for this session, both later flags are false.
  const bool pendingHere = pendingCaptureControl_ && pendingCaptureControl_->sessionID == sid;
  const bool pendingEnd = pendingHere && pendingCaptureControl_->action == "END";
  const bool skipSummary = pendingEnd && pendingCaptureControl_->skipsSummary();
  if (!pendingHere) {
    co_await applyRecord(record, sid, e, pendingEnd, skipSummary);
    co_return;
  }
  json settled = record;
  // The service still shows the session as active, so the control may not have arrived. It is sent
  // again with its original key and body, from a copy that stays valid during the wait. An ended
  // record is judged as it stands.
  if (RecordingDiagnostics::stringEquals(record, "state", "ACTIVE")) {
    const PendingCaptureControl resend = *pendingCaptureControl_;
    settled = co_await request(*writePath, "POST", resend.bodyValue(), resend.key, std::nullopt, e);
    RecordingDiagnostics::validateFinalizationMetadata(settled);
  }
  bool ended = false;
  settlePending(settled, sid, e, pendingEnd, skipSummary, &ended);
  if (ended) co_await applyRecord(settled, sid, e, pendingEnd, skipSummary);
}

// Matches the reply with the action that was waiting. A confirmed resume or pause is completed
// here, an end is reported through `ended` for applyRecord to finish, and anything else stays
// pending. A record of another session or meeting throws invalidReceipt.
void NativeAudioFlowCoordinator::settlePending(const json& record, const std::string& sid,
                                               std::int64_t e, bool /*pendingEnd*/,
                                               bool /*skipSummary*/, bool* ended) {
  if (!RecordingDiagnostics::stringEquals(record, "id", sid) ||
      !RecordingDiagnostics::stringEquals(record, "meeting_id", meetingID_)) {
    throw AudioCaptureFailure(Kind::invalidReceipt);
  }
  const std::string action = pendingCaptureControl_->action;
  const bool active = RecordingDiagnostics::stringEquals(record, "state", "ACTIVE");
  if (active && RecordingDiagnostics::stringEquals(record, "capture_state", "RECORDING") &&
      action == "RESUME") {
    retainControlLease(record);
    setSessionInfo(record);
    // The resume holds at the service but not yet on this device, so the control stays stored, the
    // state is error, and the text asks for another press to reopen the microphone.
    pendingResumeConfirmed_ = true;
    state_ = CaptureFlowState::error;
    status_ =
        "サーバーの再開は確認できました。この端末の収録は停止中です。「再開」を押すとマイクを再開し"
        "ます。";
    // The service records again: its lease is kept alive until the user
    // resumes here, else the confirmed resume would expire unseen.
    heartbeat_->begin(e, captureRun_);
    publish();
    return;
  }
  if (active && RecordingDiagnostics::stringEquals(record, "capture_state", "PAUSED") &&
      action == "PAUSE") {
    retainControlLease(record);
    // Unlike a resume, a pause needs nothing more from this device, so its control is finished
    // with.
    pendingCaptureControl_.reset();
    pendingResumeConfirmed_ = false;
    // Once raised, the warning is kept: a later record without the flag does not withdraw it.
    if (!captureInputUnconfirmed_) captureInputUnconfirmed_ = unconfirmedInput(record);
    setSessionInfo(record);
    state_ = CaptureFlowState::paused;
    status_ =
        captureInputUnconfirmed_
            ? "一時停止を確認しました。未送信の音声がある可能性があります。保存済みの内容を確認"
              "してください。"
            : "収録の一時停止を確認しました。";
    captureFailureRecorded_ = false;
    // A paused session holds its lease too, so the heartbeat goes on until the resume or the end.
    heartbeat_->begin(e, captureRun_);
    publish();
    return;
  }
  if ((RecordingDiagnostics::stringEquals(record, "state", "ENDED") ||
       RecordingDiagnostics::stringEquals(record, "state", "ENDED_ABNORMAL")) &&
      RecordingDiagnostics::stringEquals(record, "capture_state", "COMPLETED")) {
    pendingCaptureControl_.reset();
    if (!captureInputUnconfirmed_) captureInputUnconfirmed_ = unconfirmedInput(record);
    *ended = true;
    return;
  }
  // The reply does not confirm the action, for example a pending PAUSE while the service still
  // reports RECORDING. The control is kept, so the next reconcile sends it again.
  status_ =
      "前回の停止結果はまだ確定していません。同じ操作の結果確認を続けてください。（確認コード: "
      "CAPTURE_CONTROL_PENDING）";
  publish();
}

// Takes `record` and `sid` by reference across its awaits, so the caller must keep both alive
// until the task is done, as reconcileSession does by awaiting it in place.
Task<void> NativeAudioFlowCoordinator::applyRecord(const json& record, const std::string& sid,
                                                   std::int64_t e, bool pendingEnd,
                                                   bool skipSummary) {
  RecordingDiagnostics::validateFinalizationMetadata(record);
  // A mismatched record changes no session state; the user is offered a reload.
  if (!RecordingDiagnostics::stringEquals(record, "id", sid) ||
      !RecordingDiagnostics::stringEquals(record, "meeting_id", meetingID_)) {
    loadRetry_ = "DETAILS";
    status_ = "前回の収録状態を確認できませんでした。再試行してください。";
    co_return;
  }
  setSessionInfo(record);
  const bool ended = RecordingDiagnostics::stringEquals(record, "state", "ENDED") ||
                     RecordingDiagnostics::stringEquals(record, "state", "ENDED_ABNORMAL");
  const bool abnormal = RecordingDiagnostics::stringEquals(record, "state", "ENDED_ABNORMAL");
  // A capture state of ERROR counts as finished too, since no more audio is to come from that
  // session either.
  const bool finished = RecordingDiagnostics::stringEquals(record, "capture_state", "COMPLETED") ||
                        RecordingDiagnostics::stringEquals(record, "capture_state", "ERROR");
  const bool dispatch = record.contains("summary_dispatch");
  // The teardown is limited to the error state, so a refresh does not take down a capture in
  // another state.
  if (state_ == CaptureFlowState::error && ended && finished) {
    captureRun_.reset();
    captureAttempt_.reset();
    controlAttempt_.reset();
    awaitingStopControlResponse_ = false;
    // The heartbeat stops before the lease is cleared, so no renewal is left running for a session
    // that is over.
    heartbeat_->cancel();
    capture_.invalidate();
    sessionInfo_.reset();
    lease_.reset();
    // An abnormal end stays in the error state with the service's explanation and marks the notes
    // as failed; a normal end moves to completed, with a warning if some input was never
    // confirmed.
    if (abnormal) {
      status_ = RecordingDiagnostics::finalizationMessage(record);
      recordingNotesFailed_ = true;
    } else {
      state_ = CaptureFlowState::completed;
      status_ = captureInputUnconfirmed_
                    ? "収録の停止を確認しました。未送信の音声がある可能性があるため、要約は自動生成"
                      "していません。保存済みの内容を確認してください。"
                    : "前回の収録が停止したことを確認しました。";
    }
    // With no summary dispatch in the record, the request to finish for notes has nothing left to
    // wait for.
    if (!dispatch) explicitFinishRequested_ = false;
  }
  // The summary follow-up (the end dispatch, the observation of the
  // session's summary job) and the post-end reloads belong to owners that
  // are not wired here.
  if (skipSummary || (dispatch && pendingEnd)) explicitFinishRequested_ = false;
  // An end without a summary that tore the capture down shows what it
  // produced.
  if (skipSummary && !sessionInfo_) {
    co_await reloadEndedTranscript(e);
    co_await reloadEndedAssets(e);
  }
  publish();
}

}  // namespace norvale
