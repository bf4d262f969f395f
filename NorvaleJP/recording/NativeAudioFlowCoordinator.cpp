/*
 * Provides what the coordinator's operations share: checked service requests, snapshots, lease and
 * access state, teardown and failure handling. An operation carries the epoch it began with;
 * request() checks it before and after the service call and throws staleEpoch once invalidate()
 * has moved epoch_ on. Errors that reach fail() become a state, a status text and a snapshot,
 * unless they are stale or follow a failure already handled; loss of access ends the panel through
 * invalidate().
 */
#include "NorvaleJP/recording/NativeAudioFlowCoordinator.h"

#include <nlohmann/json.hpp>

#include "NorvaleJP/audio/AudioFlowCapture.h"
#include "NorvaleJP/recording/NativeAudioFlowCoordinatorPlaybackState.h"
#include "NorvaleJP/recording/NativeAudioFlowCoordinatorStreamState.h"
#include "NorvaleJP/recording/NativeAudioFlowCoordinatorSummaryState.h"
#include "core/async/Cancellation.h"
#include "core/async/Executor.h"
#include "core/async/Sleep.h"
#include "core/audio/AudioCaptureFailure.h"
#include "core/base/Verify.h"
#include "core/connection/ConnectionFailure.h"
#include "core/crypto/Sha256.h"
#include "core/http/HTTPFailure.h"
#include "core/recording/CapturePath.h"
#include "core/recording/OperationFailure.h"
#include "core/recording/RecordingDiagnostics.h"
#include "core/stream/AudioStreamFailure.h"
#include "core/transcripts/TranscriptCorrectionCoordinator.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// States in which a recording is under way. fail() uses them to decide whether an error belongs to
// the recording and is to be handled once; IDLE, ERROR and COMPLETED are outside.
bool activeState(const std::string& state) {
  return state == "REQUESTING_PERMISSION" || state == "STARTING" || state == "RECORDING" ||
         state == "NETWORK_WAIT" || state == "PAUSED" || state == "STOPPING" ||
         state == "FINALIZING";
}

// States that a failure may leave standing. fail() makes exceptions for a pending control and for
// capture that could not be acquired while PAUSED.
bool keptState(const std::string& state) {
  return state == "PAUSED" || state == "COMPLETED";
}

// Examines an exception_ptr by rethrowing it and catching E. A null error or one of another type
// gives false; otherwise the test decides. Several callers use the test to copy a value out and
// ignore the result.
template <class E>
bool holds(const std::exception_ptr& error, const std::function<bool(const E&)>& test) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const E& value) {
    return test(value);
  } catch (...) {
  }
  return false;
}

bool isCaptureFailure(const std::exception_ptr& error, Kind kind) {
  return holds<AudioCaptureFailure>(
      error, [kind](const AudioCaptureFailure& f) { return f.kind() == kind; });
}

// Chooses the user's sentence from the cause: a stream failure brings its own, changed preferences
// have one, and capture failures are told apart by kind. Anything else, a null cause included,
// gets the general text at the end.
std::string failureText(const std::exception_ptr& cause) {
  std::optional<std::string_view> streamSentence;
  holds<AudioStreamFailure>(cause, [&streamSentence](const AudioStreamFailure& f) {
    streamSentence = AudioStreamFailure::statusSentence(f.kind());
    return true;
  });
  if (streamSentence) return std::string(*streamSentence);
  if (holds<PreferencesChanged>(cause, [](const PreferencesChanged&) { return true; })) {
    return "録音設定が変更されました。設定を確認して、もう一度録音を開始してください。";
  }
  std::optional<Kind> kind;
  holds<AudioCaptureFailure>(cause, [&kind](const AudioCaptureFailure& f) {
    kind = f.kind();
    return true;
  });
  if (kind == Kind::spoolFailure) {
    return "音声保存用Keychainを利用できません。アプリの署名・権限設定が必要です。音声保存は開始し"
           "て"
           "いません。";
  }
  if (kind == Kind::systemCleanupPending) {
    return "システム音声の終了処理を完了できていません。状態を更新してから操作し直してください。続"
           "く"
           "場合はアプリを再起動してください。";
  }
  if (kind == Kind::systemCaptureBusy) {
    return "別のシステム音声の収録が続いているため、新しい収録を開始しませんでした。先の収録を停止"
           "して"
           "から開始してください。";
  }
  if (kind == Kind::micNoData) {
    return "マイクの音声を受け取れなかったため、収録を停止しました。システム設定の入力機器とマイク"
           "の接"
           "続を確認してください。";
  }
  if (kind == Kind::permissionDenied || kind == Kind::missingUsageDescription) {
    return "選択した音源へのアクセスが許可されていません。収録は停止しています。";
  }
  return "処理を完了できませんでした。収録・再生を停止しました。未送信の内容がある可能性があります"
         "。"
         "更新して状態を確認してください。";
}

}  // namespace

// The fallback for canGenerate_ copies the member canApply_, because environment.canApply has been
// moved from. Members are initialised in the order of their declaration, so canApply_ must be
// declared before canGenerate_.
NativeAudioFlowCoordinator::NativeAudioFlowCoordinator(Environment environment)
    : api_(std::move(environment.api)),
      meetingID_(std::move(environment.meetingID)),
      workspaceID_(std::move(environment.workspaceID)),
      actorID_(std::move(environment.actorID)),
      canAct_(std::move(environment.canAct)),
      canApply_(std::move(environment.canApply)),
      canGenerate_(environment.canGenerate ? std::move(environment.canGenerate) : canApply_),
      capture_(*environment.capture),
      capturePreferences_(std::move(environment.capturePreferences)),
      resolveAutomaticMicrophone_(std::move(environment.resolveAutomaticMicrophone)),
      permissions_(std::move(environment.permissions)),
      nowNS_(std::move(environment.nowNS)),
      leaseNowNS_(std::move(environment.leaseNowNS)),
      nowDate_(std::move(environment.nowDate)),
      spoolNow_(std::move(environment.spoolNow)),
      cleanupSpool_(std::move(environment.cleanupSpool)),
      heartbeatIntervalNS_(environment.heartbeatIntervalNS),
      sleep_(std::move(environment.sleep)),
      makeSocket_(std::move(environment.makeSocket)),
      directProviderOrigin_(std::move(environment.directProviderOrigin)),
      userDefaults_(environment.userDefaults),
      executor_(*environment.executor),
      access_(environment.initialAccess),
      savedSummaryAvailable_(environment.initialSavedSummaryAvailable),
      summary_(std::make_unique<NativeAudioFlowCoordinatorSummaryState>()),
      stream_(std::make_unique<NativeAudioFlowCoordinatorStreamState>()),
      playback_(std::make_unique<NativeAudioFlowCoordinatorPlaybackState>()),
      scope_(*environment.executor) {
  playback_->makeQueue = std::move(environment.makePlaybackQueue);
  // Tests the members, since the callables in `environment` have been moved out. `sleep` and
  // `canGenerate` are not required here because each has a fallback.
  VERIFY(api_ && environment.capture && canAct_ && canApply_ && nowNS_ && leaseNowNS_ && nowDate_ &&
         spoolNow_);
}

NativeAudioFlowCoordinator::~NativeAudioFlowCoordinator() = default;

// --- Checks and publication ---------------------------------------------------

bool NativeAudioFlowCoordinator::current(std::int64_t e) const {
  return valid_ && epoch_ == e && canAct_();
}

// Used around suspensions, during which invalidate() or a cancellation may run. Both end in
// staleEpoch, which fail() does not show as an error, so an abandoned operation stops quietly.
void NativeAudioFlowCoordinator::fence(std::int64_t e,
                                       const CancellationToken& cancellation) const {
  if (!current(e) || cancellation.isCancelled()) throw AudioCaptureFailure(Kind::staleEpoch);
}

void NativeAudioFlowCoordinator::publish() {
  // A transcript playback whose utterance or conditions went away stops
  // here; its stop publishes.
  if (stopStaleTranscriptPlayback()) return;
  if (onUpdate) onUpdate(snapshot());
}

bool NativeAudioFlowCoordinator::active() const {
  return valid_ && canAct_();
}

Task<void> NativeAudioFlowCoordinator::sleepNS(std::uint64_t ns) {
  if (sleep_) {
    co_await sleep_(ns);
  } else {
    co_await sleepFor(ClockKind::uptime, std::chrono::nanoseconds(ns));
  }
}

void NativeAudioFlowCoordinator::reportTransport(const std::exception_ptr& error) {
  if (ConnectionFailure::isTransport(error)) api_->reportConnectionFailure(error);
}

std::optional<json> NativeAudioFlowCoordinator::sessionInfo() const {
  if (!sessionInfo_) return std::nullopt;
  return *sessionInfo_;
}

void NativeAudioFlowCoordinator::setSessionInfo(std::optional<json> info) {
  // The record is replaced whole and not edited in place, so a holder of the old pointer goes on
  // seeing a consistent session.
  sessionInfo_ = info ? std::make_shared<const json>(std::move(*info)) : nullptr;
}

bool NativeAudioFlowCoordinator::heartbeatRunningForTesting() const {
  return heartbeatTask_ && !heartbeatTask_->isFinished() && !heartbeatTask_->isCancelled();
}

// --- Service requests -----------------------------------------------------------

Task<json> NativeAudioFlowCoordinator::request(std::string path, std::string method,
                                               std::optional<json> body,
                                               std::optional<std::string> key,
                                               std::optional<AudioFlowAPI::Query> query,
                                               std::int64_t e) {
  const CancellationToken cancellation = co_await currentCancellation();
  fence(e, cancellation);
  // A given query replaces the defaults and is not merged with them: a path ending in /transcript
  // gets limit=200 without a query, but nothing extra with an empty one. The choice must come
  // before the call, which moves `path` away.
  AudioFlowAPI::Query items;
  if (query) {
    items = std::move(*query);
  } else if (path.ends_with("/transcript")) {
    items = {{"limit", "200"}};
  } else if (path == "/v1/ai/summary-models" || path == "/v1/users/me/summary-preferences") {
    items = {{"workspace_id", workspaceID_}};
  }
  std::exception_ptr failure;
  json reply;
  try {
    reply = co_await api_->call(std::move(path), std::move(method), std::move(body), std::move(key),
                                std::move(items), {});
  } catch (...) {
    failure = std::current_exception();
  }
  // A transport error is reported before the second fence, so a broken connection becomes known
  // even when the operation has been overtaken.
  if (failure) {
    reportTransport(failure);
    std::rethrow_exception(failure);
  }
  // The epoch may have moved while the call was suspended; throwing here keeps callers from
  // storing a reply that is no longer theirs.
  fence(e, cancellation);
  co_return reply;
}

// Throws invalidState unless the record holds an id that parses as a UUID, so a malformed one does
// not reach a request path. The text is returned as received, not normalised.
std::string NativeAudioFlowCoordinator::sessionID() const {
  if (!sessionInfo_ || !sessionInfo_->is_object()) throw AudioCaptureFailure(Kind::invalidState);
  const auto id = sessionInfo_->find("id");
  if (id == sessionInfo_->end() || !id->is_string() ||
      !crypto::UUID::parse(id->get_ref<const std::string&>())) {
    throw AudioCaptureFailure(Kind::invalidState);
  }
  return id->get<std::string>();
}

// Takes the version and heartbeat sequence from a control reply. The new lease is built from the
// old start, the deadline less one term, and not from the present time, so the reply does not
// count as a renewal. With a term of 60 and a deadline of 100, the start passed on is 40.
void NativeAudioFlowCoordinator::retainControlLease(const json& reply) {
  if (!lease_) throw AudioCaptureFailure(Kind::leaseExpired);
  // Refuses a deadline smaller than one term, so the subtraction below cannot go under zero; a
  // deadline equal to the term gives 0.
  if (lease_->deadlineNS() <= CaptureLease::termNS - 1)
    throw AudioCaptureFailure(Kind::leaseExpired);
  const std::int64_t version = RecordingDiagnostics::integer(reply, "lease_version");
  // Equal numbers pass here and in the sequence check below; only a step back shows that the reply
  // is behind the lease already held.
  if (version < lease_->version()) throw AudioCaptureFailure(Kind::leaseExpired);
  const std::int64_t sequence = RecordingDiagnostics::integer(reply, "heartbeat_seq");
  if (sequence < lease_->heartbeatSequence()) throw AudioCaptureFailure(Kind::leaseExpired);
  lease_ =
      CaptureLease(version, sequence, lease_->deadlineNS() - CaptureLease::termNS, leaseNowNS_());
}

// True when a RESUME with an unsettled outcome is confirmed, the session shows ACTIVE and
// RECORDING, the local state is ERROR and the lease still runs. control() then starts from ERROR
// instead of PAUSED and sends the stored control again.
bool NativeAudioFlowCoordinator::canResumePending() const {
  if (!pendingResumeConfirmed_) return false;
  if (!pendingCaptureControl_ || pendingCaptureControl_->action != "RESUME") return false;
  if (!sessionInfo_ ||
      !RecordingDiagnostics::stringEquals(*sessionInfo_, "id", pendingCaptureControl_->sessionID)) {
    return false;
  }
  if (!RecordingDiagnostics::stringEquals(*sessionInfo_, "state", "ACTIVE")) return false;
  if (!RecordingDiagnostics::stringEquals(*sessionInfo_, "capture_state", "RECORDING")) {
    return false;
  }
  if (state_ != "ERROR") return false;
  return lease_ && valid_ && canAct_() && leaseNowNS_() < lease_->deadlineNS();
}

// Drops any other action without an error. Its END differs from that of manualStopRecording() only
// in the last argument, false here and true there.
void NativeAudioFlowCoordinator::recordingControl(const std::string& action) {
  if (action != "PAUSE" && action != "RESUME" && action != "END") return;
  handle(epoch_, action, json::object(), std::nullopt, {}, false);
}

void NativeAudioFlowCoordinator::manualStopRecording() {
  handle(epoch_, "END", json::object(), std::nullopt, {}, true);
}

std::string NativeAudioFlowCoordinator::deviceIDKey(const std::string& deviceScopeKey) {
  // The scope key enters the name only as a hash, which gives the name a fixed length and does not
  // show the key itself.
  return "nativeAudioDeviceID." + crypto::sha256Hex(deviceScopeKey);
}

// --- Access and readiness ------------------------------------------------------------

Task<void> NativeAudioFlowCoordinator::refreshReadiness(std::int64_t e) {
  const std::optional<std::string> path = CapturePath::audioReadiness(meetingID_);
  if (!path) throw AudioCaptureFailure(Kind::invalidState);
  const json reply = co_await request(*path, "GET", std::nullopt, std::nullopt, std::nullopt, e);
  // Assigned only after the request and the parsing have succeeded, so a failure leaves the
  // earlier readiness in place.
  readiness_ = AudioReadiness(reply);
}

void NativeAudioFlowCoordinator::adoptScopedAudioAccess(const AudioPanelAccess& access) {
  // Compared before access_ is overwritten: only the change from allowed to withdrawn clears the
  // transcript. The gap flags go too, since they describe a text that is no longer shown.
  const bool transcriptWithdrawn = access_.transcript && !access.transcript;
  access_ = access;
  if (transcriptWithdrawn) {
    stream_->liveTranscriptLanguage.withdrawUnsent();
    stream_->partial.clear();
    stream_->partialPosition.reset();
    transcriptHasGap_ = false;
    observedInputGap_ = false;
    clearTranscriptWindow();
    transcript_.clear();
    if (transcriptAuthoring_) transcriptAuthoring_->withdraw();
  }
}

void NativeAudioFlowCoordinator::updateRetentionLock(const json& meeting) {
  const auto lockedAt = meeting.find("audio_policy_locked_at");
  // Without a lock date there is no lock, whatever audio_policy says. With one, a value other than
  // RETAIN or DISCARD throws and leaves lockedRetention_ unchanged.
  if (lockedAt == meeting.end() || lockedAt->is_null()) {
    lockedRetention_.reset();
    return;
  }
  const auto policy = meeting.find("audio_policy");
  if (policy == meeting.end() || !policy->is_string() ||
      (*policy != "RETAIN" && *policy != "DISCARD")) {
    throw AudioCaptureFailure(Kind::invalidState);
  }
  lockedRetention_ = policy->get<std::string>();
}

bool NativeAudioFlowCoordinator::rejectLockedPolicy(const std::string& policy) {
  // True means the request has been refused, the state set to IDLE and the reason published. With
  // DISCARD locked, RETAIN gives true; DISCARD, or a meeting without a lock, gives false and
  // changes nothing.
  if (!lockedRetention_ || *lockedRetention_ == policy) return false;
  busy_ = false;
  state_ = "IDLE";
  status_ =
      "このノートの音声保存方針は初回収録時に固定されています。異なる保存方針を使うには新しいノート"
      "を"
      "作成してください。（確認コード: policy.LOCKED）";
  publish();
  return true;
}

// --- Teardown -----------------------------------------------------------------------

void NativeAudioFlowCoordinator::stopCapture() {
  // Keeps the epoch and a pending control, so the panel can still settle its outcome; invalidate()
  // gives them up.
  withdrawReconnect();
  closeSocket();
  captureAttempt_.reset();
  capture_.invalidate();
  if (heartbeatTask_) heartbeatTask_->cancel();
}

void NativeAudioFlowCoordinator::invalidate() {
  // A second call does nothing, so the epoch moves once and the final snapshot is not repeated.
  if (!valid_) return;
  explicitFinishRequested_ = false;
  // The summary work of this panel ends with it; a job goes on at the
  // service and is found again when a panel of the meeting opens.
  cancelEndDispatch(false);
  if (summary_->jobTask) summary_->jobTask->cancel();
  summary_->jobTask.reset();
  summary_->observation.reset();
  summary_->observedJob.reset();
  if (summary_->templates) summary_->templates->close();
  endEligibleJob_.reset();
  if (startedAt_ && !stoppedAt_) stoppedAt_ = nowDate_();
  // From here current() is false, so a coroutine that resumes later fails its fence instead of
  // acting on the state cleared below.
  valid_ = false;
  epoch_ += 1;
  pendingCaptureControl_.reset();
  pendingResumeConfirmed_ = false;
  captureInputUnconfirmed_ = false;
  captureRun_.reset();
  controlAttempt_.reset();
  awaitingStopControlResponse_ = false;
  withdrawReconnect();
  closeSocket();
  captureAttempt_.reset();
  capture_.invalidate();
  if (heartbeatTask_) heartbeatTask_->cancel();
  haltPlayback();
  clearTranscriptWindow();
  transcript_.clear();
  if (transcriptAuthoring_) transcriptAuthoring_->close();
  state_ = "ENDED";
  busy_ = false;
  publish();
}

// --- Failures -------------------------------------------------------------------------

void NativeAudioFlowCoordinator::fail(std::exception_ptr error, std::int64_t e,
                                      std::optional<FailureStage> stage,
                                      std::optional<crypto::UUID> run, bool acquisition,
                                      bool /*allowLocalOnly*/) {
  const std::exception_ptr cause = OperationFailure::unwrap(error);
  std::optional<FailureStage> wrappedStage;
  holds<OperationFailure>(error, [&wrappedStage](const OperationFailure& f) {
    wrappedStage = f.stage();
    return true;
  });
  // Errors of an earlier epoch or another run are dropped before the access check; otherwise a
  // late 403 could end a run it does not concern.
  if (!valid_ || e != epoch_) return;
  if (run && run != captureRun_) return;
  if (RecordingDiagnostics::httpStatusIn(cause, {401, 403, 404, 410})) {
    status_ = "アクセス権が変更されました。音声画面を開き直してください。";
    invalidate();
    return;
  }
  // The operation was overtaken, so there is nothing to show. If the right to act is gone as well,
  // the panel ends here.
  if (isCaptureFailure(cause, Kind::staleEpoch)) {
    if (!canAct_()) invalidate();
    return;
  }
  // Continuing locally after the lease ran out needs the re-admission of a
  // later subsystem; until then such a failure ends the recording.
  if (run || (captureRun_ && activeState(state_))) {
    // One fault can bring several errors, for instance from the stream and the heartbeat. The
    // first one sets the text and later ones are ignored until a RESUME reply clears the flag.
    if (captureFailureRecorded_) return;
    captureFailureRecorded_ = true;
  }
  if (heartbeatTask_) heartbeatTask_->cancel();
  // The stream ends with the recording; a reconnect in force is withdrawn.
  withdrawReconnect();
  closeSocket();
  controlAttempt_.reset();
  awaitingStopControlResponse_ = false;
  // The stage in the code comes from the wrapper around the cause if there is one, then from the
  // argument, then from failureStage_.
  const std::string code =
      RecordingDiagnostics::diagnostic(cause, wrappedStage.value_or(stage.value_or(failureStage_)));
  // Asked before stopCapture() below invalidates the capture that gives the answer.
  if (capture_.drainableInputInterruption() || isCaptureFailure(cause, Kind::timestampForwardGap)) {
    captureInputUnconfirmed_ = true;
    if (access_.transcript) {
      observedInputGap_ = true;
      transcriptHasGap_ = true;
    }
  }
  recordingNotesFailed_ = true;
  busy_ = false;
  if (startedAt_ && !stoppedAt_) stoppedAt_ = nowDate_();
  if (!sessionInfo_) state_ = "ERROR";
  // With a session, PAUSED and COMPLETED survive a failure unless a control is pending or
  // acquisition failed in PAUSED. So a failed reload while PAUSED leaves PAUSED, but a microphone
  // that does not start on RESUME gives ERROR.
  if (sessionInfo_ &&
      (pendingCaptureControl_ || !keptState(state_) || (acquisition && state_ == "PAUSED"))) {
    stopCapture();
    state_ = "ERROR";
  }
  status_ = failureText(cause) + "（確認コード: " + code + "）";
  // An unsettled control replaces the text chosen above, because the user must first learn what
  // the service did. END also asks for the details to be loaded again, and a RESUME whose lease
  // ran out has a text of its own.
  if (pendingCaptureControl_) {
    if (pendingCaptureControl_->action == "END") loadRetry_ = "DETAILS";
    status_ =
        "収録は停止しましたが、サーバーでの停止確定結果を確認できません。更新して同じ操作の結果を確"
        "認してください。確認できるまで新しい録音や要約は開始しません。（確認コード: "
        "CAPTURE_CONTROL_OUTCOME_UNKNOWN）";
    if (pendingCaptureControl_->action == "RESUME" && isCaptureFailure(cause, Kind::leaseExpired)) {
      status_ =
          "収録再開の有効期限が切れました。マイクは再開していません。更新してサーバーの停止を確認し"
          "て"
          "から新しい録音を開始してください。（確認コード: CAPTURE_EXPIRED）";
    }
  }
  publish();
}

}  // namespace norvale
