#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/CaptureInputRecovery.h"
#include "features/recording/coordinator/CaptureSessionReadmission.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/LiveStreamDrain.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/SleepWakeResumption.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/direct-stt/DirectSttFinalBuffer.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/ForwardGapDetails.h"
#include "features/recording/rules/LeaseTimeout.h"
#include "features/recording/rules/OperationFailure.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/spool/SpoolFailures.h"
#include "features/recording/stream/AudioStreamFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace recording_failure {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

bool activeState(CaptureFlowState state) {
  return stateIn(
      state, {CaptureFlowState::requestingPermission, CaptureFlowState::starting,
              CaptureFlowState::recording, CaptureFlowState::networkWait, CaptureFlowState::paused,
              CaptureFlowState::stopping, CaptureFlowState::finalizing});
}

bool keptState(CaptureFlowState state) {
  return stateIn(state, {CaptureFlowState::paused, CaptureFlowState::completed});
}

std::optional<Kind> captureKind(const std::exception_ptr& error) {
  return AudioCaptureFailure::kindOf(error);
}

std::optional<std::string_view> streamSentence(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<AudioStreamFailure>(error))
    return AudioStreamFailure::statusSentence(failure->kind());
  return std::nullopt;
}

// After a crash the service keeps the meeting's last session until its lease
// lapses (a minute without a heartbeat); only then can a new one open.
bool previousSessionStillActive(const std::exception_ptr& error) {
  const auto* failure = exceptionAs<HTTPFailure>(error);
  return failure != nullptr && failure->status() == 409 &&
         failure->safeCode() == "CAPTURE_ALREADY_ACTIVE";
}

bool preferencesChanged(const std::exception_ptr& error) {
  return exceptionIs<PreferencesChanged>(error);
}

// What stopped the spool, in words for this system: the secret store is a
// keyring to unlock, not an app signature to fix.
std::string spoolFailureText(const std::exception_ptr& error) {
  spool::FailureCause cause = spool::FailureCause::folder;
  if (const auto* failure = exceptionAs<spool::SpoolFailure>(error)) cause = failure->cause();
  switch (cause) {
    case spool::FailureCause::secretStore:
      return "音声保存用キーリングを利用できません。キーリングのロック解除が必要です。音声保存は開"
             "始"
             "していません。";
    case spool::FailureCause::diskFull:
      return "音声保存用のディスクに空きがありません。空き容量の確保が必要です。音声保存は開始して"
             "いません。";
    case spool::FailureCause::damagedFile:
      return "音声保存用のファイルが壊れていて読み取れません。読み取れない音声は端末に残していま"
             "す。";
    case spool::FailureCause::heldElsewhere:
      return "音声保存用フォルダーを別のログインセッションのアプリが使用中です。"
             "そのアプリの終了が必要です。音声保存は開始していません。";
    case spool::FailureCause::folder:
      break;
  }
  return "音声保存用フォルダーを利用できません。フォルダーの権限設定の確認が必要です。"
         "音声保存は開始していません。";
}

// The user's sentence for the cause of a stopped recording. The desktop
// session texts name the PC where the machine is meant. `micMissing`: the
// microphone could not be found or opened while taking up the input (a
// start or a resume): nothing of it was captured, so nothing of it can be
// unsent, and the sentence the microphone list uses for "none there" says
// what to do.
std::string failureText(const std::exception_ptr& cause,
                        const std::optional<AudioForwardGapWitness>& witness, bool micMissing) {
  if (const auto sentence = streamSentence(cause)) return std::string(*sentence);
  if (previousSessionStillActive(cause)) {
    return "このノートの前回の録音がサーバーでまだ終了していません。前回の録音は最後の通信から1分ほ"
           "ど"
           "で終了します。1分ほど待ってから録音を開始してください。";
  }
  if (preferencesChanged(cause)) {
    return "録音設定が変更されました。設定を確認して、もう一度録音を開始してください。";
  }
  const std::optional<Kind> kind = captureKind(cause);
  switch (kind.value_or(Kind::interrupted)) {
    case Kind::spoolFailure:
      return spoolFailureText(cause);
    case Kind::systemCleanupPending:
      return "システム音声の終了処理を完了できていません。状態を更新してから操作し直してください。"
             "続く場合はアプリを再起動してください。";
    case Kind::systemCaptureBusy:
      return "別のシステム音声の収録が続いているため、新しい収録を開始しませんでした。先の収録を停"
             "止してから開始してください。";
    case Kind::micNoData:
      return "マイクの音声を受け取れなかったため、収録を停止しました。システム設定の入力機器とマイ"
             "クの接続を確認してください。";
    case Kind::workspaceSleep:
      return "PCがスリープしたため、録音を停止しました。PCを起こしてから、録音を開始してください。";
    case Kind::workspaceSessionInactive:
      return "PCのユーザーセッションが非アクティブになったため、録音を停止しました。元のユーザーに"
             "戻って、録音を開始してください。";
    case Kind::timestampForwardGap:
      return "音声の時刻にずれが生じたため、録音を停止しました。保存済みの文字起こしを確認し、録音"
             "を開始し直してください。" +
             ForwardGapDetails::text(witness);
    case Kind::permissionDenied:
    case Kind::missingUsageDescription:
      return "選択した音源へのアクセスが許可されていません。収録は停止しています。";
    case Kind::deviceUnavailable:
      if (micMissing) return "使用できるマイクが見つかりません。接続して一覧を更新してください。";
      break;
    default:
      break;
  }
  return "処理を完了できませんでした。収録・再生を停止しました。未送信の内容がある可能性があります"
         "。更新して状態を確認してください。";
}

}  // namespace recording_failure

void NativeAudioFlowCoordinator::fail(std::exception_ptr error, std::int64_t e,
                                      std::optional<FailureStage> stage,
                                      std::optional<crypto::UUID> run, bool acquisition,
                                      bool allowLocalOnly) {
  using namespace recording_failure;
  const std::exception_ptr cause = OperationFailure::unwrap(error);
  std::optional<FailureStage> wrappedStage;
  if (const auto* wrapped = exceptionAs<OperationFailure>(error)) wrappedStage = wrapped->stage();
  const std::optional<Kind> kind = captureKind(cause);

  // Work of an older epoch or capture run no longer matters.
  if (!valid_ || e != epoch_) return;
  if (run && run != captureRun_) return;
  if (RecordingDiagnostics::httpStatusIn(cause, {401, 403, 404, 410})) {
    status_ = "アクセス権が変更されました。音声画面を開き直してください。";
    invalidate();
    return;
  }
  if (kind == Kind::staleEpoch) {
    if (!admission_->canAct()) invalidate();
    return;
  }
  // A start its caller withdrew (the user went on elsewhere while it
  // began) ends as one the user called off: nothing failed, and a capture
  // session it had opened is released.
  if (exceptionIs<StartWithdrawn>(cause)) {
    cancelStart();
    return;
  }
  // A discarding recording whose lease ran out keeps capturing into its RAM
  // buffer while a new capture session is admitted.
  if (allowLocalOnly && policy_ == AudioRetentionPolicy::discard &&
      (state_ == CaptureFlowState::recording || state_ == CaptureFlowState::networkWait) &&
      LeaseTimeout::matches(cause)) {
    if (const std::optional<crypto::UUID> captureEpoch = capture_.epoch()) {
      bool localOnly = false;
      try {
        localOnly = capture_.buffer().isAcquiringLocallyOnly(*captureEpoch, leaseNowNS_());
      } catch (...) {
        // A buffer that cannot say is not acquiring locally: the failure below goes on.
      }
      if (localOnly) {
        if (readmission_->pending()) return;
        readmission_->begin(e, captureEpoch);
        // A re-admission that declined to start (no usable session record)
        // must not swallow the failure: the recording stops below.
        if (readmission_->pending()) return;
      }
    }
  }
  if (run || (captureRun_ && activeState(state_))) {
    if (captureFailureRecorded_) return;
    captureFailureRecorded_ = true;
  }

  // Teardown.
  heartbeat_->cancel();
  drain_->cancel();
  if (stream_->directFinalBuffer) {
    stream_->directFinalBuffer->pending.clear();
    stream_->directFinalBuffer.reset();
  }
  inputRecovery_->cancel();
  wake_->cancel();
  readmission_->cancel();
  controlAttempt_.reset();
  awaitingStopControlResponse_ = false;
  const std::string code =
      RecordingDiagnostics::diagnostic(cause, wrappedStage.value_or(stage.value_or(failureStage_)));
  const std::optional<AudioForwardGapWitness> witness = capture_.drainableForwardGapWitness();
  if (kind == Kind::timestampForwardGap || capture_.drainableInputInterruption()) {
    markInputGap();
  }
  recordingNotesFailed_ = true;
  busy_ = false;
  if (startedAt_ && !stoppedAt_) stoppedAt_ = nowDate_();
  if (!sessionInfo_) state_ = CaptureFlowState::error;
  reconnect_->withdraw();
  // A paused recording hit outside an acquisition, or a completed one, keeps
  // its halted capture and socket; anything else stops here.
  if (sessionInfo_ && (pendingCaptureControl_ || !keptState(state_) ||
                       (acquisition && state_ == CaptureFlowState::paused))) {
    captureAttempt_.reset();
    capture_.invalidate();
    closeSocket();
    heartbeat_->cancel();
    state_ = CaptureFlowState::error;
  }
  stopPlayback();

  // Message.
  // The device stage is the microphone's: resolving and opening it, at a
  // start or a resume, before any of its audio was taken.
  const bool micMissing =
      wrappedStage.value_or(stage.value_or(failureStage_)) == FailureStage::device;
  status_ = failureText(cause, witness, micMissing) + "（確認コード: " + code + "）";
  microphoneMissingStatus_.reset();
  if (micMissing && kind == Kind::deviceUnavailable) microphoneMissingStatus_ = status_;
  if (pendingCaptureControl_) {
    if (pendingCaptureControl_->action == "END") loadRetry_ = "DETAILS";
    status_ =
        "収録は停止しましたが、サーバーでの停止確定結果を確認できません。更新して同じ操作の結果を確"
        "認してください。確認できるまで新しい録音や要約は開始しません。（確認コード: "
        "CAPTURE_CONTROL_OUTCOME_UNKNOWN）";
    if (pendingCaptureControl_->action == "RESUME" && kind == Kind::leaseExpired) {
      status_ =
          "収録再開の有効期限が切れました。マイクは再開していません。更新してサーバーの停止を確認し"
          "てから新しい録音を開始してください。（確認コード: CAPTURE_EXPIRED）";
    }
  }
  publish();
  // A pending control keeps the session for its own outcome; otherwise the
  // stopped recording's session is ended on the service, so that it does not
  // wait for its lease to lapse.
  if (pendingCaptureControl_ || state_ != CaptureFlowState::error) return;
  std::string sid;
  try {
    sid = sessionID();
  } catch (...) {
    // Without a session there is nothing on the service to close out.
    return;
  }
  scope_.spawn(closeOutSession(sid, e, captureRun_));
}

Task<void> NativeAudioFlowCoordinator::closeOutSession(std::string sid, std::int64_t e,
                                                       std::optional<crypto::UUID> run) {
  using json = nlohmann::json;
  if (captureRun_ != run) co_return;
  std::exception_ptr failure;
  try {
    const std::optional<std::string> path = CapturePath::session(sid);
    const std::optional<std::string> control = CapturePath::control(sid);
    if (!path || !control) co_return;
    const json record = co_await request(*path, "GET", std::nullopt, std::nullopt, std::nullopt, e);
    if (RecordingDiagnostics::stringEquals(record, "state", "ACTIVE")) {
      const auto captureState = record.find("capture_state");
      json body = {
          {"expected_session_version", RecordingDiagnostics::integer(record, "version")},
          {"expected_capture_state",
           captureState != record.end() && captureState->is_string() ? *captureState : json("")},
          {"action", "END"},
          {"reason", "USER"},
          {"summary_choice", {{"mode", "SKIP"}}}};
      if (captureInputUnconfirmed_) body["input_unconfirmed"] = true;
      co_await request(*control, "POST", body, crypto::UUID::random().lowercaseString(),
                       std::nullopt, e);
    }
    if (captureRun_ == run && sessionInfo_ &&
        RecordingDiagnostics::stringEquals(*sessionInfo_, "id", sid)) {
      setSessionInfo(std::nullopt);
      lease_.reset();
      publish();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (captureRun_ == run && RecordingDiagnostics::authorizationDenial(failure)) {
    fail(failure, e, std::nullopt, run, false, true);
    co_return;
  }
  log::caught(log::Domain::recording, "ending the stopped recording's capture session", failure);
}

}  // namespace norvale
