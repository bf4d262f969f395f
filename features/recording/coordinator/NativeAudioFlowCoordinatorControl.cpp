/*
 * Carries out PAUSE, RESUME and END for a recording, from halting the capture to applying the
 * service's reply. control sets up a ControlRun and claims controlAttempt_; controlBody drains the
 * remaining audio for a stop, exchange sends the request, and applyOutcome moves the session to
 * recording, paused or ended. Since END can overtake another control, the steps after a wait check
 * that the attempt still owns the session and quit quietly if it does not. Failures come back to
 * control, which decides whether they are kept, dropped or reported.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/CaptureControlAction.h"
#include "features/recording/coordinator/ControlExchange.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/RecordingSpool.h"
#include "features/recording/coordinator/RecordingSummaryHost.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"
#include "features/recording/coordinator/StopDrain.h"
#include "features/recording/coordinator/StreamReconnect.h"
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

}  // namespace

// One PAUSE, RESUME or END exchange: what it captured at entry and what its
// stop drain found. Lives in the control's frame.
struct NativeAudioFlowCoordinator::ControlRun {
  NativeAudioFlowCoordinator* owner = nullptr;
  CaptureControlAction action = CaptureControlAction::pause;
  std::int64_t e = 0;
  std::optional<std::string> summaryChoice;
  // Compared with controlAttempt_ to tell whether this exchange is still the latest; a later
  // control overwrites that member and so displaces this one.
  crypto::UUID attempt = crypto::UUID::random();
  std::string sessionID;
  std::optional<crypto::UUID> run;
  bool stopWithoutSummary = false;
  bool resumePending = false;
  // The state this run believes the session to be in. applyOutcome must change it together with
  // state_, or current() turns false.
  CaptureFlowState expectedState = CaptureFlowState::idle;
  bool inputGap = false;
  bool drainIncomplete = false;
  // The direct socket's stop receipt, sent with an END.
  std::optional<nlohmann::json> directStt;
  bool directIncomplete = false;
  double sentAt = 0;
  bool restartFailed = false;
  CancellationToken cancellation;
  // The request id of the relay input end marker the relay did not confirm.
  std::optional<crypto::UUID> serverCheck;

  // The weaker of the two checks: it ignores session and state, so it still works after the end
  // has cleared sessionInfo_ and changed state_.
  bool ownsAttempt() const {
    return owner->valid_ && owner->epoch_ == e && owner->admission_->canAct() &&
           owner->controlAttempt_ == attempt;
  }
  bool current() const { return owner->controlCurrent(e, attempt, sessionID, expectedState); }
};

// The stricter check, for use while the session is still held: a changed epoch, attempt, session
// id or state makes it false.
bool NativeAudioFlowCoordinator::controlCurrent(std::int64_t e, const crypto::UUID& attempt,
                                                const std::string& sessionID,
                                                CaptureFlowState expectedState) const {
  return valid_ && epoch_ == e && admission_->canAct() && controlAttempt_ == attempt &&
         sessionInfo_ && RecordingDiagnostics::stringEquals(*sessionInfo_, "id", sessionID) &&
         state_ == expectedState;
}

// Claims the attempt, runs the body and sorts its failure. A failure of a displaced attempt is
// swallowed, apart from the four statuses below that concern access to the session itself.
Task<void> NativeAudioFlowCoordinator::control(CaptureControlAction action, std::int64_t e,
                                               std::optional<std::string> summaryChoice) {
  if (!sessionInfo_) throw AudioCaptureFailure(Kind::invalidState);
  ControlRun run;
  run.owner = this;
  run.sessionID = sessionID();
  run.cancellation = co_await currentCancellation();
  run.action = action;
  run.e = e;
  run.summaryChoice = std::move(summaryChoice);
  run.run = captureRun_;
  // The choice is wrapped in a temporary PendingCaptureControl so that skipsSummary() decides, by
  // the same rule as for a real request, whether a summary is wanted.
  run.stopWithoutSummary =
      action == CaptureControlAction::end && run.summaryChoice &&
      PendingCaptureControl("", "", "", json{{"summary_choice", json::parse(*run.summaryChoice)}})
          .skipsSummary();
  run.resumePending = action == CaptureControlAction::resume && canResumePending();
  // For a stop these are the states handle has already set. A resume starts from paused, or from
  // error when it continues a pending request.
  run.expectedState = action == CaptureControlAction::end     ? CaptureFlowState::finalizing
                      : action == CaptureControlAction::pause ? CaptureFlowState::stopping
                      : run.resumePending                     ? CaptureFlowState::error
                                                              : CaptureFlowState::paused;
  controlAttempt_ = run.attempt;
  busy_ = true;
  failureStage_ = FailureStage::control;
  // A control request stops any reconnect in force; the resume starts its
  // own connection once capture runs again.
  reconnect_->withdraw();

  std::exception_ptr failure;
  try {
    co_await controlBody(run);
  } catch (...) {
    failure = std::current_exception();
  }
  // Read before release clears the attempt, since the decisions below depend on who owned it when
  // the body failed.
  const bool owned = controlAttempt_ == run.attempt;
  const auto release = [&] {
    if (controlAttempt_ == run.attempt) {
      controlAttempt_.reset();
      awaitingStopControlResponse_ = false;
    }
  };
  if (!failure) {
    release();
    co_return;
  }
  const std::exception_ptr cause = OperationFailure::unwrap(failure);
  // With 400 or 409 the service has refused the request, so there is no unknown outcome left to
  // hold on to. The exception is CAPTURE_CONTROL_PENDING, where the earlier request stays pending.
  if (owned && RecordingDiagnostics::httpStatusIn(cause, {400, 409})) {
    const auto* refusal = exceptionAs<HTTPFailure>(cause);
    if (refusal == nullptr || refusal->safeCode() != "CAPTURE_CONTROL_PENDING") {
      pendingCaptureControl_.reset();
      pendingResumeConfirmed_ = false;
    }
  }
  // These statuses are passed on even when a newer attempt has taken over, as they would affect
  // that attempt too.
  if (owned || RecordingDiagnostics::httpStatusIn(cause, {401, 403, 404, 410})) {
    // The service accepted the resume but capture did not start again. This is reported here with
    // its own flag, and returning normally keeps commandTask from reporting it a second time.
    if (run.restartFailed && run.current() && captureRun_ == run.run) {
      release();
      fail(failure, e, std::nullopt, run.run, true, true);
      co_return;
    }
    release();
    std::rethrow_exception(failure);
  }
  release();
}

// A resume has nothing to drain and goes straight to the exchange. A stop first halts capture, so
// the drain works on a fixed amount of audio, and sends its request after that.
Task<void> NativeAudioFlowCoordinator::controlBody(ControlRun& run) {
  if (run.action == CaptureControlAction::resume) {
    run.drainIncomplete = false;
    if (!run.current()) co_return;
    heartbeat_->cancel();
    co_await exchange(run);
    co_return;
  }
  state_ = run.expectedState;
  publish();
  co_await capture_.haltAcquisition();
  fence(run.e, run.cancellation);
  if (!run.current()) co_return;
  // The input broke off before the halt, so the recording lacks sound at its end; the run notes
  // this for the drain and the request.
  if (capture_.drainableInputInterruption()) {
    run.inputGap = true;
    markInputGap();
  }
  if (run.action == CaptureControlAction::end) {
    // Ending from a pause takes the moment of the pause as the end, so the idle time after it is
    // not counted: paused at 100 and ended at 160 gives 100. A time already set is kept.
    if (!stoppedAt_) stoppedAt_ = pausedAt_ ? *pausedAt_ : nowDate_();
  } else if (!pausedAt_) {
    pausedAt_ = nowDate_();
  }
  // Under local retention everything still in the RAM buffer goes into the
  // spool before the drain waits for the service.
  if (localRetention_->retainingLocally()) {
    co_await localRetention_->retainRemainingAudio(run.e, run.cancellation);
    if (!run.current()) co_return;
  }
  const std::optional<StopDrain::Outcome> drained = co_await stopDrain_->run(StopDrain::Control{
      run.e, run.attempt, run.sessionID, run.expectedState, run.action == CaptureControlAction::end,
      policy_ == AudioRetentionPolicy::retain, run.inputGap, run.cancellation});
  // No outcome means the drain did not finish for this control, and no request is sent.
  if (!drained || !run.current()) co_return;
  run.drainIncomplete = drained->incomplete;
  run.directStt = drained->directStt;
  run.directIncomplete = drained->directIncomplete;
  run.serverCheck = drained->serverCheck;
  // The heartbeat runs on through the drain, which can take a while, and ends just before the
  // request that changes the session.
  heartbeat_->cancel();
  co_await exchange(run);
}

Task<void> NativeAudioFlowCoordinator::exchange(ControlRun& run) {
  ControlExchange::Control control{.e = run.e,
                                   .attempt = run.attempt,
                                   .sessionID = run.sessionID,
                                   .expectedState = run.expectedState,
                                   .action = run.action,
                                   .summaryChoice = run.summaryChoice,
                                   .resumePending = run.resumePending,
                                   .inputGap = run.inputGap,
                                   .drainIncomplete = run.drainIncomplete,
                                   .directIncomplete = run.directIncomplete,
                                   .directStt = run.directStt,
                                   .serverCheck = run.serverCheck,
                                   .cancellation = run.cancellation};
  std::optional<ControlExchange::Receipt> receipt = co_await exchange_->run(std::move(control));
  // Without a receipt there is no reply to apply, so session and state stay as they are.
  if (!receipt) co_return;
  run.sentAt = receipt->sentAt;
  co_await applyOutcome(run, std::move(receipt->reply));
}

// Has three endings: a resume that starts capture again, a pause, and a finished session. A resume
// or pause whose reply says the session is over takes the third path as well.
Task<void> NativeAudioFlowCoordinator::applyOutcome(ControlRun& run, json reply) {
  // Both fields must agree: an ended state with a capture state other than COMPLETED does not
  // count as finished.
  const bool complete = (RecordingDiagnostics::stringEquals(reply, "state", "ENDED") ||
                         RecordingDiagnostics::stringEquals(reply, "state", "ENDED_ABNORMAL")) &&
                        RecordingDiagnostics::stringEquals(reply, "capture_state", "COMPLETED");
  pendingCaptureControl_.reset();
  pendingResumeConfirmed_ = false;
  // Once set, the mark is not cleared by a later reply; it stays until the next START resets it.
  if (!captureInputUnconfirmed_) {
    const auto unconfirmed = reply.find("has_unconfirmed_input");
    captureInputUnconfirmed_ =
        run.drainIncomplete ||
        (unconfirmed != reply.end() && unconfirmed->is_boolean() && unconfirmed->get<bool>());
  }
  const bool gapNotice = run.drainIncomplete;
  spool_->settleAuthorization(reply, run.sessionID, run.sentAt, complete);
  setSessionInfo(reply);

  // Picks up a request for notes made during the recording. The flag is cleared before the notes
  // are started, so one request cannot start them twice.
  const auto finish = [&] {
    if (!run.ownsAttempt() || !complete) return;
    // Notes asked for while recording: the end brought no summary of its
    // own, so they are generated from the finished recording now.
    const bool carryOn = explicitFinishRequested_;
    explicitFinishRequested_ = false;
    if (carryOn && state_ == CaptureFlowState::completed) generateRecordingNotes();
  };

  if (!complete && run.action == CaptureControlAction::resume) {
    if (state_ != run.expectedState) throw AudioCaptureFailure(Kind::invalidState);
    captureFailureRecorded_ = false;
    if (run.resumePending) {
      // Both values move together because run.current() compares them after the wait for acquire;
      // changing just state_ would make this resume look displaced.
      run.expectedState = CaptureFlowState::starting;
      state_ = CaptureFlowState::starting;
      publish();
    }
    std::exception_ptr failure;
    try {
      co_await acquire(run.e);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Tells control that the exchange had succeeded and only the local restart failed.
      run.restartFailed = true;
      std::rethrow_exception(failure);
    }
    if (!run.current()) co_return;
    if (pausedAt_) {
      // A pause from 100 to 130 adds 30 seconds. If the clock was set back meanwhile, the
      // difference is negative and 0 is added.
      pausedDuration_ += std::max(0.0, nowDate_() - *pausedAt_);
      pausedAt_.reset();
    }
    state_ = CaptureFlowState::recording;
    status_ = sessionMicrophoneReason_ ? std::string(recordingStatus(*sessionMicrophoneReason_))
                                       : std::string("収録を再開しました。");
    heartbeat_->begin(run.e, captureRun_);
    // Chunks sealed before the pause were left to the stop's drain or a
    // recovery; this uploader takes what is sealed from now on.
    retention_->clearDeferral();
    uploader_->begin(run.e, retention_->batches ? retention_->batches->nextSequence() : 0,
                     captureRun_);
    busy_ = false;
    publish();
    if (streaming() && capture_.epoch()) {
      monitorLiveBacklog(run.e, *capture_.epoch());
      reconnect_->begin(run.e, false);
    }
    finish();
    co_return;
  }
  if (!complete) {
    // The reply must confirm the pause in both fields; anything else is treated as a failure, not
    // shown as paused.
    if (state_ != CaptureFlowState::stopping) throw AudioCaptureFailure(Kind::invalidState);
    if (!RecordingDiagnostics::stringEquals(reply, "state", "ACTIVE") ||
        !RecordingDiagnostics::stringEquals(reply, "capture_state", "PAUSED")) {
      throw AudioCaptureFailure(Kind::invalidState);
    }
    state_ = CaptureFlowState::paused;
    heartbeat_->begin(run.e, captureRun_);
    status_ = captureInputUnconfirmed_
                  ? "一時停止しました。未送信の音声があり、文字起こしに欠落がある可能性があります。"
                  : "収録を一時停止しています。";
    busy_ = false;
    publish();
    finish();
    co_return;
  }

  const bool normal = RecordingDiagnostics::stringEquals(reply, "state", "ENDED");
  heartbeat_->cancel();
  // Nothing is being recognised once the recording ended: an interim line
  // no final covered before the stream closed would stay under the
  // transcript for good.
  stream_->partial.clear();
  stream_->partialPosition.reset();
  if (normal) {
    state_ = CaptureFlowState::completed;
    status_ = run.stopWithoutSummary || captureInputUnconfirmed_
                  ? "録音を終了しました。"
                  : "収録を終了しました。要約の状態を確認してください。";
  } else {
    // The service closed the session abnormally: the panel shows its reason, and the notes are
    // marked as failed so that no summary is expected.
    state_ = CaptureFlowState::error;
    status_ = RecordingDiagnostics::finalizationMessage(reply);
    if (gapNotice) status_ += "未送信の音声があり、文字起こしに欠落がある可能性があります。";
    recordingNotesFailed_ = true;
  }
  spool_->end();
  // A dispatch in the reply takes precedence over a bare job id. The job id counts only after a
  // normal end with no unconfirmed audio, and neither is used when the END asked for no summary.
  bool dispatch = false;
  std::optional<std::string> legacyJobID;
  if (!run.stopWithoutSummary) {
    if (reply.contains("summary_dispatch")) {
      dispatch = true;
    } else if (normal && !captureInputUnconfirmed_ && reply.contains("summary_job_id") &&
               reply["summary_job_id"].is_string()) {
      legacyJobID = reply["summary_job_id"].get<std::string>();
    }
  }
  // From here run.current() is false, because it needs a session. The checks after the reloads
  // therefore use ownsAttempt().
  sessionInfo_.reset();
  lease_.reset();
  co_await reloadEndedTranscript(run.e);
  if (!run.ownsAttempt()) co_return;
  co_await reloadEndedAssets(run.e);
  if (!run.ownsAttempt()) co_return;
  // Audio the service never confirmed stayed in the spool: it is offered
  // for sending now, as a refresh of the panel would list it.
  if (retention_->spool && access_.raw &&
      !(readiness_ && readiness_->recordingReason() == "NOT_OWNER")) {
    // A failure to list the unsent audio is logged and nothing more, since the recording itself
    // has ended properly by now.
    std::exception_ptr unlisted;
    try {
      co_await recovery_->refresh(run.e);
    } catch (...) {
      unlisted = std::current_exception();
    }
    if (unlisted) log::caught(log::Domain::recording, "listing the unsent audio", unlisted);
    if (!run.ownsAttempt()) co_return;
  }
  originNS_ = 0;
  // Released after the reloads, so that no new START passes the busy gate while they still fill
  // the panel.
  busy_ = false;
  publish();
  if (dispatch && run.ownsAttempt()) {
    // Copied before the flag is cleared, so that adoptEndDispatch learns whether the user asked
    // for the notes.
    const bool explicitlyRequested = explicitFinishRequested_;
    explicitFinishRequested_ = false;
    adoptEndDispatch(reply, run.sessionID, run.e, explicitlyRequested);
    co_return;
  }
  if (legacyJobID && run.ownsAttempt()) {
    // The attempt is given up before the host hears of the job, so a control it might trigger is
    // not confused with this one. The release in control then finds no match and does nothing.
    controlAttempt_.reset();
    awaitingStopControlResponse_ = false;
    endEligibleJob_ = legacyJobID;
    if (explicitFinishRequested_) markExplicitEligibleJob(*legacyJobID);
    explicitFinishRequested_ = false;
    if (summaryHost_) summaryHost_->summaryJobStarted(*legacyJobID);
    co_return;
  }
  // Reached when the end brought no summary of its own; notes asked for earlier are generated now.
  finish();
}

}  // namespace norvale
