/*
 * Carries out PAUSE, RESUME and END with the service. control() notes its starting point in a
 * ControlRun; a stop then halts acquisition, drains queued audio and closes the socket, while
 * RESUME goes straight to exchange(). exchange() reads the session, posts the control and checks
 * the reply, and applyOutcome() sets the new state and restarts capture for RESUME. After
 * suspensions the steps check that the attempt is still theirs. The control stays in
 * pendingCaptureControl_ until its outcome is known.
 */
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "NorvaleJP/audio/AudioFlowCapture.h"
#include "NorvaleJP/recording/DirectCaptureSocket.h"
#include "NorvaleJP/recording/NativeAudioFlowCoordinator.h"
#include "NorvaleJP/recording/NativeAudioFlowCoordinatorStreamState.h"
#include "core/async/Cancellation.h"
#include "core/audio/AudioCaptureFailure.h"
#include "core/audio/CaptureRAMBuffer.h"
#include "core/http/HTTPFailure.h"
#include "core/log/Log.h"
#include "core/recording/CapturePath.h"
#include "core/recording/OperationFailure.h"
#include "core/recording/RecordingDiagnostics.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// The drain lasts at most about 10 s in polls of 20 ms, or some 500 checks.
constexpr std::uint64_t drainLimitNS = 10'000'000'000;
constexpr std::uint64_t drainPollNS = 20'000'000;

const char* boolText(bool value) {
  return value ? "true" : "false";
}

}  // namespace

// One PAUSE, RESUME or END exchange: what it captured at entry and what its
// stop drain found. Lives in the control's frame.
struct NativeAudioFlowCoordinator::ControlRun {
  NativeAudioFlowCoordinator* owner = nullptr;
  std::string action;
  std::int64_t e = 0;
  std::optional<std::string> summaryChoice;
  // Copied to controlAttempt_ as a mark of ownership. A later control overwrites the mark, and
  // this run then gives up at its next check.
  crypto::UUID attempt = crypto::UUID::random();
  std::string sessionID;
  std::optional<crypto::UUID> run;
  bool stopWithoutSummary = false;
  bool resumePending = false;
  // The state current() must find after a suspension. Whoever changes state_ during the run has to
  // change this as well, as the pending RESUME does with STARTING.
  std::string expectedState;
  // Set when capture reports an interruption whose queued audio can still be drained. It also
  // makes exchange() store the control through a callback.
  bool inputGap = false;
  bool drainIncomplete = false;
  // The direct socket's stop receipt, sent with an END.
  std::optional<nlohmann::json> directStt;
  bool directIncomplete = false;
  double sentAt = 0;
  // The service accepted RESUME but capture did not start here; control() then goes through fail()
  // instead of rethrowing.
  bool restartFailed = false;
  CancellationToken cancellation;

  // The weaker check, without session and state. It is the one to use after applyOutcome() has
  // cleared sessionInfo_, when current() can no longer hold.
  bool ownsAttempt() const {
    return owner->valid_ && owner->epoch_ == e && owner->canAct_() &&
           owner->controlAttempt_ == attempt;
  }
  // Also false once something else, such as fail(), has changed the state during a suspension.
  bool current() const {
    return ownsAttempt() && owner->sessionInfo_ &&
           RecordingDiagnostics::stringEquals(*owner->sessionInfo_, "id", sessionID) &&
           owner->state_ == expectedState;
  }
};

// Runs one control and settles its failure: an error is rethrown to the caller, a failed restart
// goes to fail(), and most errors of an overtaken run are dropped. It throws invalidState when
// there is no session.
Task<void> NativeAudioFlowCoordinator::control(std::string action, std::int64_t e,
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
  // A temporary control with empty names is built only to ask skipsSummary(), so the choice is
  // judged by the same rule as in a stored control.
  run.stopWithoutSummary =
      action == "END" && run.summaryChoice &&
      PendingCaptureControl("", "", "", json{{"summary_choice", json::parse(*run.summaryChoice)}})
          .skipsSummary();
  run.resumePending = action == "RESUME" && canResumePending();
  // For END and PAUSE this is the state controlBody() is about to set; for RESUME it must hold
  // already, and otherwise no request is sent.
  run.expectedState = action == "END"     ? "FINALIZING"
                      : action == "PAUSE" ? "STOPPING"
                      : run.resumePending ? "ERROR"
                                          : "PAUSED";
  controlAttempt_ = run.attempt;
  busy_ = true;
  failureStage_ = FailureStage::control;
  // A control request stops any reconnect in force; the resume starts its
  // own connection once capture runs again.
  withdrawReconnect();

  std::exception_ptr failure;
  try {
    co_await controlBody(run);
  } catch (...) {
    failure = std::current_exception();
  }
  // Noted before release() clears the mark, as the decisions below depend on who owned the attempt
  // when the error arrived.
  const bool owned = controlAttempt_ == run.attempt;
  const auto release = [&] {
    // Clears only this run's mark; that of a newer control stays.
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
  // A 400 or 409 is taken as a refusal, so the stored control is dropped. With the code
  // CAPTURE_CONTROL_PENDING the outcome is still open, and the record is kept with its key.
  if (owned && RecordingDiagnostics::httpStatusIn(cause, {400, 409})) {
    bool stillPending = false;
    try {
      std::rethrow_exception(cause);
    } catch (const HTTPFailure& refusal) {
      stillPending = refusal.safeCode() == "CAPTURE_CONTROL_PENDING";
    } catch (...) {
    }
    if (!stillPending) {
      pendingCaptureControl_.reset();
      pendingResumeConfirmed_ = false;
    }
  }
  // An overtaken run keeps its errors to itself, except loss of access, which concerns the whole
  // panel.
  if (owned || RecordingDiagnostics::httpStatusIn(cause, {401, 403, 404, 410})) {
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

Task<void> NativeAudioFlowCoordinator::controlBody(ControlRun& run) {
  if (run.action == "RESUME") {
    run.drainIncomplete = false;
    if (!run.current()) co_return;
    // Stops the old heartbeat before the exchange; applyOutcome() begins a new one once capture
    // runs.
    if (heartbeatTask_) heartbeatTask_->cancel();
    co_await exchange(run);
    co_return;
  }
  // Set before the first suspension, so the panel shows the stop at once and current() finds the
  // state it expects.
  state_ = run.expectedState;
  publish();
  // Must precede the drain, or new frames would keep filling the queue the drain waits for.
  co_await capture_.haltAcquisition();
  fence(run.e, run.cancellation);
  if (!run.current()) co_return;
  if (capture_.drainableInputInterruption()) {
    run.inputGap = true;
    captureInputUnconfirmed_ = true;
    if (access_.transcript) {
      observedInputGap_ = true;
      transcriptHasGap_ = true;
    }
  }
  if (run.action == "END") {
    // An END during a pause takes the start of the pause as the stop time, so the pause does not
    // lengthen the recording.
    if (!stoppedAt_) stoppedAt_ = pausedAt_ ? *pausedAt_ : nowDate_();
  } else if (!pausedAt_) {
    pausedAt_ = nowDate_();
  }
  // No retention spool is wired, so nothing leaves the RAM buffer for it.
  co_await drain(run);
  if (!run.current()) co_return;
  if (heartbeatTask_) heartbeatTask_->cancel();
  co_await exchange(run);
}

Task<void> NativeAudioFlowCoordinator::drain(ControlRun& run) {
  const std::uint64_t start = leaseNowNS_();
  // Keeps the addition below from overflowing.
  if (start > UINT64_MAX - drainLimitNS) throw AudioCaptureFailure(Kind::leaseExpired);
  const std::uint64_t deadline = start + drainLimitNS;
  // While a live socket is open its drain goes on sending what capture
  // queued before the halt; frames leave the RAM buffer only once the
  // service acknowledged them. Without a spool no upload runs. What is still
  // queued at the deadline stays in the RAM buffer and counts below.
  const bool uploading = false;
  for (bool first = true;; first = false) {
    // The first pass needs no check, since controlBody() has just made it and nothing has been
    // suspended in between.
    if (!first) {
      fence(run.e, run.cancellation);
      if (!run.current()) co_return;
    }
    if (leaseNowNS_() >= deadline) break;
    // Worth waiting only with an open socket and a frame in flight or queued. Without a socket the
    // loop ends at once, and frames left in RAM make the drain incomplete.
    const bool socketWaiting = stream_->socket && capture_.epoch() &&
                               (stream_->inFlight || capture_.buffer().queuedCount() > 0);
    if (!socketWaiting && !uploading) break;
    co_await sleepNS(drainPollNS);
  }
  if (!run.current()) co_return;
  if (run.action == "END" && directSocket()) {
    // The direct path finishes its provider streams and uploads its finals
    // (bounded in time); the service learns from the receipt what it got.
    const auto direct = std::static_pointer_cast<DirectCaptureSocket>(stream_->socket);
    const DirectCaptureSocket::StopReceipt receipt = co_await direct->stopReceipt();
    fence(run.e, run.cancellation);
    if (!run.current()) co_return;
    run.directStt = receipt.wire();
    run.directIncomplete = receipt.incomplete;
  }
  // Frames sent but not yet acknowledged, counted before closeSocket(): 5 pending with 2 accepted
  // gives 3.
  const std::size_t awaitingAck = stream_->pendingFrames.size() - stream_->accepted.size();
  closeSocket();
  const std::uint64_t now = leaseNowNS_();
  const std::uint64_t elapsed = now >= start ? (now - start) / 1'000'000 : 0;
  // Read before capture_.invalidate() below, because drainIncomplete depends on what was still
  // queued.
  const std::int64_t ram = capture_.buffer().queuedCount();
  char line[512];
  // The stored and upload figures are constants because no spool or upload runs here. snprintf
  // cuts the line if it would not fit.
  std::snprintf(line, sizeof line,
                "Audio stop drain: elapsed_ms=%" PRIu64 " ram_frames=%" PRId64
                " stored_frames=0 awaiting_frame_ack=%zu uncertain_frames=0 upload_in_flight=false "
                "upload_unconfirmed=false upload_deferred=false confirmed_local_copies=0 "
                "local_retention_unavailable=false input_gap=%s",
                elapsed, ram, awaitingAck, boolText(captureInputUnconfirmed_ || run.inputGap));
  log::info("AudioStop", line);
  log::info("AudioStop", "Relay input marker confirmed=false server_check=false");
  run.drainIncomplete = ram > 0 || run.inputGap;
  captureAttempt_.reset();
  capture_.invalidate();
}

void NativeAudioFlowCoordinator::commitPendingControl(const ControlRun& run,
                                                      const PendingCaptureControl& control) {
  // Repeats the checks of the run at the moment of sending, as time has passed since exchange()
  // built the control. It throws before storing, so an overtaken run leaves no pending record.
  if (!valid_ || epoch_ != run.e || !canAct_() || run.cancellation.isCancelled() ||
      !run.ownsAttempt() || !sessionInfo_ ||
      !RecordingDiagnostics::stringEquals(*sessionInfo_, "id", run.sessionID) ||
      state_ != run.expectedState) {
    throw AudioCaptureFailure(Kind::staleEpoch);
  }
  // A lease that ends exactly now counts as expired.
  if (!lease_ || lease_->deadlineNS() <= leaseNowNS_()) {
    throw AudioCaptureFailure(Kind::leaseExpired);
  }
  // The session client may run this more than once for one request (before
  // preparing it, before sending it, before a resend after a 401): storing
  // the same record again changes nothing.
  pendingCaptureControl_ = control;
  pendingResumeConfirmed_ = false;
}

Task<void> NativeAudioFlowCoordinator::exchange(ControlRun& run) {
  const std::optional<std::string> readPath = CapturePath::session(run.sessionID);
  const std::optional<std::string> writePath = CapturePath::control(run.sessionID);
  if (!readPath || !writePath) throw AudioCaptureFailure(Kind::invalidState);
  json sessionRead;
  std::exception_ptr failure;
  try {
    sessionRead =
        co_await request(*readPath, "GET", std::nullopt, std::nullopt, std::nullopt, run.e);
  } catch (...) {
    failure = std::current_exception();
  }
  // The wrapper names the stage, which lets fail() give a failed read and a failed write different
  // codes.
  if (failure) throw OperationFailure(FailureStage::controlRead, failure);
  if (!run.current()) co_return;

  // The session is read afresh because the body below states the version and capture state it
  // expects to find at the service.
  setSessionInfo(sessionRead);
  if (run.action == "END" && heartbeatTask_) heartbeatTask_->cancel();
  awaitingStopControlResponse_ = run.action != "RESUME";
  run.sentAt = spoolNow_();
  json body = {{"expected_session_version", RecordingDiagnostics::integer(sessionRead, "version")},
               {"expected_capture_state",
                sessionRead.contains("capture_state") && sessionRead["capture_state"].is_string()
                    ? sessionRead["capture_state"]
                    : json("")},
               {"action", run.action},
               {"reason", "USER"}};
  // The mark is sent only when true, and not for RESUME, which has no drain.
  if (run.action != "RESUME" &&
      (run.drainIncomplete || run.directIncomplete || captureInputUnconfirmed_)) {
    body["input_unconfirmed"] = true;
  }
  if (run.action == "END" && run.directStt) body["direct_stt"] = *run.directStt;
  if (run.action == "END" && run.summaryChoice) {
    body["summary_choice"] = json::parse(*run.summaryChoice);
  }
  std::optional<PendingCaptureControl> control;
  // A confirmed RESUME is sent again with its stored key and body, so it is the same request and
  // not a second one; the body built above is set aside.
  if (run.resumePending && pendingCaptureControl_ &&
      pendingCaptureControl_->sessionID == run.sessionID &&
      pendingCaptureControl_->action == run.action) {
    control = *pendingCaptureControl_;
  } else {
    control = PendingCaptureControl(run.sessionID, run.action,
                                    crypto::UUID::random().lowercaseString(), body);
    // Stored before sending, so a lost reply still leaves a record to settle. With an input gap
    // commitPendingControl() stores it instead, after checking the lease.
    if (!run.inputGap) {
      pendingCaptureControl_ = control;
      pendingResumeConfirmed_ = false;
    }
  }

  json reply;
  try {
    if (!run.inputGap) {
      reply = co_await request(*writePath, "POST", control->bodyValue(), control->key, std::nullopt,
                               run.e);
    } else {
      const PendingCaptureControl record = *control;
      // The callback copies the record but only points to the run, which lives in control()'s
      // frame and outlasts this call.
      ControlRun* guarded = &run;
      try {
        reply = co_await api_->call(
            *writePath, "POST", record.bodyValue(), record.key, {},
            [this, guarded, record] { commitPendingControl(*guarded, record); });
      } catch (...) {
        // This branch does not use request(), so it has to make the transport report itself.
        reportTransport(std::current_exception());
        throw;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw OperationFailure(FailureStage::controlWrite, failure);
  if (!run.current()) co_return;

  RecordingDiagnostics::validateFinalizationMetadata(reply);
  // A reply about another session or meeting settles nothing: the throw leaves
  // pendingCaptureControl_ in place.
  if (!RecordingDiagnostics::stringEquals(reply, "id", run.sessionID) ||
      !RecordingDiagnostics::stringEquals(reply, "meeting_id", meetingID_)) {
    throw AudioCaptureFailure(Kind::invalidReceipt);
  }
  const bool ended = RecordingDiagnostics::stringEquals(reply, "state", "ENDED") ||
                     RecordingDiagnostics::stringEquals(reply, "state", "ENDED_ABNORMAL");
  const bool complete =
      ended && RecordingDiagnostics::stringEquals(reply, "capture_state", "COMPLETED");
  const bool active = RecordingDiagnostics::stringEquals(reply, "state", "ACTIVE");
  const bool pausedReply =
      active && RecordingDiagnostics::stringEquals(reply, "capture_state", "PAUSED");
  const bool recordingReply =
      active && RecordingDiagnostics::stringEquals(reply, "capture_state", "RECORDING");
  // A completed session is accepted for all three actions, so a PAUSE answered with ENDED and
  // COMPLETED is treated as an end. Otherwise the reply must show the state that was asked for,
  // and its lease numbers are taken over.
  if (!complete) {
    if ((run.action == "PAUSE" && pausedReply) || (run.action == "RESUME" && recordingReply)) {
      retainControlLease(reply);
    } else {
      throw AudioCaptureFailure(Kind::invalidState);
    }
  }
  co_await applyOutcome(run, std::move(reply));
}

Task<void> NativeAudioFlowCoordinator::applyOutcome(ControlRun& run, json reply) {
  const bool complete = (RecordingDiagnostics::stringEquals(reply, "state", "ENDED") ||
                         RecordingDiagnostics::stringEquals(reply, "state", "ENDED_ABNORMAL")) &&
                        RecordingDiagnostics::stringEquals(reply, "capture_state", "COMPLETED");
  // The service has answered, so the control is settled before the local work. If acquire() fails
  // afterwards, fail() shows that error and not an unknown outcome.
  pendingCaptureControl_.reset();
  pendingResumeConfirmed_ = false;
  // Once set, the flag is not cleared here. A has_unconfirmed_input that is missing or not a
  // boolean counts as false.
  if (!captureInputUnconfirmed_) {
    const auto unconfirmed = reply.find("has_unconfirmed_input");
    captureInputUnconfirmed_ =
        run.drainIncomplete ||
        (unconfirmed != reply.end() && unconfirmed->is_boolean() && unconfirmed->get<bool>());
  }
  const bool gapNotice = run.drainIncomplete;
  setSessionInfo(reply);

  const auto finish = [&] {
    // Note generation after an explicit finish belongs to the summaries,
    // which are not wired here.
    if (run.ownsAttempt() && complete) explicitFinishRequested_ = false;
  };

  if (!complete && run.action == "RESUME") {
    if (state_ != run.expectedState) throw AudioCaptureFailure(Kind::invalidState);
    // Lets fail() handle the first failure of the resumed capture.
    captureFailureRecorded_ = false;
    if (run.resumePending) {
      // Changed together with state_, or current() would be false after acquire().
      run.expectedState = "STARTING";
      state_ = "STARTING";
      publish();
    }
    std::exception_ptr failure;
    try {
      co_await acquire(run.e);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      run.restartFailed = true;
      std::rethrow_exception(failure);
    }
    if (!run.current()) co_return;
    // The pause is added only once capture runs again. From 100 to 130 it adds 30; a clock that
    // was set back adds 0.
    if (pausedAt_) {
      pausedDuration_ += std::max(0.0, nowDate_() - *pausedAt_);
      pausedAt_.reset();
    }
    state_ = "RECORDING";
    status_ = sessionMicrophoneReason_ ? std::string(recordingStatus(*sessionMicrophoneReason_))
                                       : std::string("収録を再開しました。");
    beginHeartbeat(run.e);
    busy_ = false;
    publish();
    if (streaming() && capture_.epoch()) {
      monitorLiveBacklog(run.e, *capture_.epoch());
      beginReconnect(run.e, false);
    }
    finish();
    co_return;
  }
  if (!complete) {
    if (state_ != "STOPPING") throw AudioCaptureFailure(Kind::invalidState);
    if (!RecordingDiagnostics::stringEquals(reply, "state", "ACTIVE") ||
        !RecordingDiagnostics::stringEquals(reply, "capture_state", "PAUSED")) {
      throw AudioCaptureFailure(Kind::invalidState);
    }
    state_ = "PAUSED";
    // The heartbeat was cancelled before the exchange and starts again, since a paused session
    // still holds its lease.
    beginHeartbeat(run.e);
    status_ = captureInputUnconfirmed_
                  ? "一時停止しました。未送信の音声があり、文字起こしに欠落がある可能性があります。"
                  : "収録を一時停止しています。";
    busy_ = false;
    publish();
    finish();
    co_return;
  }

  // ENDED_ABNORMAL also arrives with a completed capture, but leads to ERROR and the text made
  // from the reply.
  const bool normal = RecordingDiagnostics::stringEquals(reply, "state", "ENDED");
  if (heartbeatTask_) heartbeatTask_->cancel();
  if (normal) {
    state_ = "COMPLETED";
    status_ = run.stopWithoutSummary || captureInputUnconfirmed_
                  ? "録音を終了しました。"
                  : "収録を終了しました。要約の状態を確認してください。";
  } else {
    state_ = "ERROR";
    status_ = RecordingDiagnostics::finalizationMessage(reply);
    if (gapNotice) status_ += "未送信の音声があり、文字起こしに欠落がある可能性があります。";
    recordingNotesFailed_ = true;
  }
  bool dispatch = false;
  std::optional<std::string> legacyJobID;
  // summary_dispatch takes precedence over summary_job_id, which is used only after a normal end
  // with confirmed input. After a stop without summary both are ignored.
  if (!run.stopWithoutSummary) {
    if (reply.contains("summary_dispatch")) {
      dispatch = true;
    } else if (normal && !captureInputUnconfirmed_ && reply.contains("summary_job_id") &&
               reply["summary_job_id"].is_string()) {
      legacyJobID = reply["summary_job_id"].get<std::string>();
    }
  }
  sessionInfo_.reset();
  lease_.reset();
  co_await reloadEndedTranscript(run.e);
  // The session is gone and the reload has suspended, so only the ownership of the attempt can be
  // checked.
  if (!run.ownsAttempt()) co_return;
  originNS_ = 0;
  busy_ = false;
  publish();
  if (dispatch && run.ownsAttempt()) {
    const bool explicitlyRequested = explicitFinishRequested_;
    // Cleared before the hand-over, so one explicit finish is used once.
    explicitFinishRequested_ = false;
    adoptEndDispatch(reply, run.sessionID, run.e, explicitlyRequested);
    co_return;
  }
  if (legacyJobID && run.ownsAttempt()) {
    // Released before the callback, so that code run from it finds no control in progress.
    controlAttempt_.reset();
    awaitingStopControlResponse_ = false;
    endEligibleJob_ = legacyJobID;
    explicitFinishRequested_ = false;
    if (onNewSummaryJob) onNewSummaryJob(*legacyJobID);
    co_return;
  }
  finish();
}

}  // namespace norvale
