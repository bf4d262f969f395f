/*
 * Runs the audio panel of one meeting: it owns the helpers for capture, live stream, spool,
 * playback and summary, and gives each a host through which it calls back. They act under state
 * kept here, above all the epoch, the validity flag and the lease. Service calls made here go
 * through request(), which checks the epoch before and after the wait. Changes land in members,
 * and publish() then hands a snapshot to the note host. invalidate() ends the panel for good by
 * raising the epoch, so work still waiting fails at its next fence.
 */
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"

#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/async/Executor.h"
#include "base/async/PacedJob.h"
#include "base/async/Sleep.h"
#include "base/check/Verify.h"
#include "base/crypto/Sha256.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/AudioDeviceHost.h"
#include "features/recording/coordinator/CaptureInputRecovery.h"
#include "features/recording/coordinator/CaptureSessionReadmission.h"
#include "features/recording/coordinator/ControlExchange.h"
#include "features/recording/coordinator/EndSummaryDispatch.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/LiveStreamDrain.h"
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/coordinator/RecordingNoteHost.h"
#include "features/recording/coordinator/RecordingPlayback.h"
#include "features/recording/coordinator/RecordingSpool.h"
#include "features/recording/coordinator/RecordingSummaryHost.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"
#include "features/recording/coordinator/SleepWakeResumption.h"
#include "features/recording/coordinator/StopDrain.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/coordinator/SummaryApply.h"
#include "features/recording/coordinator/SummaryJobObservation.h"
#include "features/recording/coordinator/SummaryJobRequest.h"
#include "features/recording/coordinator/SummaryModelChoice.h"
#include "features/recording/coordinator/TranscriptPages.h"
#include "features/recording/coordinator/TransientSessionRetry.h"
#include "features/recording/coordinator/UnsentAudioRecovery.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/OperationFailure.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/stream/AudioStreamFailure.h"
#include "features/recording/transcripts/TranscriptCorrectionCoordinator.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// The states in which a recording holds the audio path. Waiting for the network and finalizing
// count as well, since the run is not over then; idle, error and ended are not listed and so do
// not block playback.
bool playbackBlockingState(CaptureFlowState state) {
  return stateIn(state, {CaptureFlowState::requestingPermission, CaptureFlowState::starting,
                         CaptureFlowState::recording, CaptureFlowState::networkWait,
                         CaptureFlowState::finalizing, CaptureFlowState::stopping});
}

}  // namespace

// The initialiser list moves most of the environment into members, so the body has to read the
// members: environment.api and the clocks are already empty there. The retention and stream states
// and the task scope also exist before the body runs, because the helpers are built on them.
NativeAudioFlowCoordinator::NativeAudioFlowCoordinator(Environment environment)
    : api_(std::move(environment.api)),
      meetingID_(std::move(environment.meetingID)),
      workspaceID_(std::move(environment.workspaceID)),
      actorID_(std::move(environment.actorID)),
      admission_(std::move(environment.admission)),
      capture_(*environment.capture),
      devices_(environment.devices),
      nowNS_(std::move(environment.nowNS)),
      leaseNowNS_(std::move(environment.leaseNowNS)),
      nowDate_(std::move(environment.nowDate)),
      spoolNow_(std::move(environment.spoolNow)),
      cleanupSpool_(std::move(environment.cleanupSpool)),
      sleep_(std::move(environment.sleep)),
      makeSocket_(std::move(environment.makeSocket)),
      directProviderOrigin_(std::move(environment.directProviderOrigin)),
      userDefaults_(environment.userDefaults),
      executor_(*environment.executor),
      access_(environment.initialAccess),
      savedSummaryAvailable_(environment.initialSavedSummaryAvailable),
      summary_(std::make_unique<NativeAudioFlowCoordinatorSummaryState>()),
      stream_(std::make_unique<NativeAudioFlowCoordinatorStreamState>()),
      spoolRoot_(std::move(environment.spoolRoot)),
      spoolKeys_(std::move(environment.spoolKeys)),
      retention_(std::make_unique<NativeAudioFlowCoordinatorRetentionState>()),
      scope_(*environment.executor) {
  // Each helper is given a reference to its host, so the host is made first, here and in the pairs
  // below. The hosts receive a coordinator that is still being built.
  pagesHost_ = std::make_unique<PagesHost>(*this);
  pages_ = std::make_unique<TranscriptPages>(TranscriptPages::Environment{meetingID_}, *pagesHost_,
                                             scope_);
  playbackHost_ = std::make_unique<PlaybackHost>(*this);
  playback_ = std::make_unique<RecordingPlayback>(RecordingPlayback::Environment{api_, meetingID_},
                                                  *playbackHost_, scope_);
  uploaderHost_ = std::make_unique<UploaderHost>(*this);
  uploader_ =
      std::make_unique<RetainedChunkUploader>(RetainedChunkUploader::Environment{api_, leaseNowNS_},
                                              *retention_, lease_, *uploaderHost_, scope_);
  localRetentionHost_ = std::make_unique<RetentionHost>(*this);
  // Works on the same retention and stream objects as the drain and the stop drain below, so what
  // one of them records about a frame is seen by the others.
  localRetention_ = std::make_unique<LocalRetention>(
      LocalRetention::Environment{&capture_}, *retention_, *stream_, *localRetentionHost_, scope_);
  drainHost_ = std::make_unique<DrainHost>(*this);
  drain_ = std::make_unique<LiveStreamDrain>(LiveStreamDrain::Environment{&capture_, leaseNowNS_},
                                             *stream_, *retention_, lease_, *drainHost_, scope_);
  stopHost_ = std::make_unique<StopHost>(*this);
  stopDrain_ = std::make_unique<StopDrain>(StopDrain::Environment{&capture_, leaseNowNS_}, *stream_,
                                           *retention_, lease_, *stopHost_, scope_);
  exchangeHost_ = std::make_unique<ExchangeHost>(*this);
  exchange_ = std::make_unique<ControlExchange>(
      ControlExchange::Environment{meetingID_, spoolNow_, leaseNowNS_}, lease_, *exchangeHost_);
  reconnectHost_ = std::make_unique<ReconnectHost>(*this);
  reconnect_ = std::make_unique<StreamReconnect>(*reconnectHost_, scope_);
  retryHost_ = std::make_unique<RetryHost>(*this);
  retry_ = std::make_unique<TransientSessionRetry>(lease_, *retryHost_);
  inputRecoveryHost_ = std::make_unique<InputRecoveryHost>(*this);
  inputRecovery_ = std::make_unique<CaptureInputRecovery>(*inputRecoveryHost_, scope_);
  wakeHost_ = std::make_unique<WakeHost>(*this);
  // Takes the record that the input recovery owns, as the readmission below does, so
  // inputRecovery_ has to be built before both of them.
  wake_ = std::make_unique<SleepWakeResumption>(inputRecovery_->record(), *wakeHost_, scope_);
  readmissionHost_ = std::make_unique<ReadmissionHost>(*this);
  readmission_ = std::make_unique<CaptureSessionReadmission>(inputRecovery_->record(),
                                                             *readmissionHost_, scope_);
  dispatchHost_ = std::make_unique<DispatchHost>(*this);
  endDispatch_ = std::make_unique<EndSummaryDispatch>(
      EndSummaryDispatch::Environment{meetingID_, leaseNowNS_}, *dispatchHost_, scope_);
  modelsHost_ = std::make_unique<ModelsHost>(*this);
  models_ = std::make_unique<SummaryModelChoice>(*modelsHost_);
  observationHost_ = std::make_unique<ObservationHost>(*this);
  jobs_ = std::make_unique<SummaryJobObservation>(SummaryJobObservation::Environment{meetingID_},
                                                  *observationHost_, scope_);
  jobRequestHost_ = std::make_unique<JobRequestHost>(*this);
  jobRequest_ = std::make_unique<SummaryJobRequest>(SummaryJobRequest::Environment{meetingID_},
                                                    *jobRequestHost_);
  applyHost_ = std::make_unique<ApplyHost>(*this);
  summaryApply_ =
      std::make_unique<SummaryApply>(SummaryApply::Environment{meetingID_}, *applyHost_, scope_);
  spoolHost_ = std::make_unique<SpoolHost>(*this);
  spool_ = std::make_unique<RecordingSpool>(
      RecordingSpool::Environment{api_, meetingID_, spoolRoot_, spoolKeys_, spoolNow_}, *retention_,
      *spoolHost_);
  recoveryHost_ = std::make_unique<RecoveryHost>(*this);
  recovery_ = std::make_unique<UnsentAudioRecovery>(
      UnsentAudioRecovery::Environment{api_, meetingID_, spoolRoot_, spoolKeys_, spoolNow_},
      *retention_, *recoveryHost_, scope_);
  heartbeatHost_ = std::make_unique<HeartbeatHost>(*this);
  // The heartbeat interval is a plain value that was not moved out, so it can still be read from
  // the environment here.
  heartbeat_ = std::make_unique<LeaseHeartbeat>(
      LeaseHeartbeat::Environment{environment.heartbeatIntervalNS, meetingID_}, lease_,
      *heartbeatHost_, scope_);
  // publish() uses this wake without checking that it is there, so nothing may publish before this
  // line has run.
  stream_->drainWake.emplace(executor_);
  retention_->retentionWake.emplace(executor_);
  retention_->uploaderWake.emplace(executor_);
  VERIFY(api_ && environment.capture && admission_ && nowNS_ && leaseNowNS_ && nowDate_ &&
         spoolNow_);
}

NativeAudioFlowCoordinator::~NativeAudioFlowCoordinator() {
  // The capture driver outlives the coordinator: its wake observer and
  // interruption window must not call into a coordinator that is gone.
  wake_->cancel();
}

// Replaces any earlier host. The new one is told nothing at once; its first snapshot comes with
// the next publish().
void NativeAudioFlowCoordinator::setNoteHost(std::unique_ptr<RecordingNoteHost> host) {
  noteHost_ = std::move(host);
}

void NativeAudioFlowCoordinator::setSummaryHost(std::unique_ptr<RecordingSummaryHost> host) {
  summaryHost_ = std::move(host);
}

// --- Checks and publication ---------------------------------------------------

bool NativeAudioFlowCoordinator::current(std::int64_t e) const {
  // All three must hold: the panel has not been invalidated, the epoch is the one the work began
  // on, and the admission still lets it act. Work begun on epoch 7 is stale as soon as epoch_ is
  // 8, even though the panel itself is valid.
  return valid_ && epoch_ == e && admission_->canAct();
}

// Called around waits, since the epoch can move while a coroutine is suspended. A stale epoch and
// a cancelled task give the same staleEpoch failure, so callers need only one way to give up.
void NativeAudioFlowCoordinator::fence(std::int64_t e,
                                       const CancellationToken& cancellation) const {
  if (!current(e) || cancellation.isCancelled()) throw AudioCaptureFailure(Kind::staleEpoch);
}

void NativeAudioFlowCoordinator::publish() {
  // What is published (state, access, language) may open the drain's gates.
  stream_->drainWake->notify();
  // Whatever publishes carries the partial line as it is now.
  if (liveTextPublish_) liveTextPublish_->ran();
  // A transcript playback whose utterance or conditions went away stops
  // here; its stop publishes.
  if (playback_->stopIfStale()) return;
  // Without a note host the steps above still run, so the drain is woken even when nobody is shown
  // the state.
  if (noteHost_) noteHost_->statePublished(snapshot());
}

// Interim results arrive several times a second per source, final rows about
// once a second per source, and each publish rebuilds the panel's whole state
// and the window's; the panel shows the partial line and new rows once a
// second, with its clock, so they are published as often.
void NativeAudioFlowCoordinator::publishLiveText() {
  // Made on first use and then kept. The job runs publish(), which reports back to it through
  // ran(), so a full publish for any other reason also counts as its run.
  if (!liveTextPublish_)
    liveTextPublish_ =
        std::make_unique<PacedJob>(executor_, std::chrono::seconds(1), [this] { publish(); });
  liveTextPublish_->request();
}

// Like current() but without an epoch, for callers that ask about the panel and not about one
// piece of work.
bool NativeAudioFlowCoordinator::active() const {
  return valid_ && admission_->canAct();
}

// Uses the sleep given in the environment when there is one, so waits can be driven from outside;
// otherwise it waits on the uptime clock.
Task<void> NativeAudioFlowCoordinator::sleepNS(std::uint64_t ns) {
  if (sleep_) {
    co_await sleep_(ns);
  } else {
    co_await sleepFor(ClockKind::uptime, std::chrono::nanoseconds(ns));
  }
}

void NativeAudioFlowCoordinator::reportTransport(const std::exception_ptr& error) {
  // Only transport failures say anything about the connection; an error the service itself
  // answered with must not mark it as lost.
  if (ConnectionFailure::isTransport(error)) api_->reportConnectionFailure(error);
}

std::optional<json> NativeAudioFlowCoordinator::sessionInfo() const {
  // Hands out a copy, so the caller's value does not change when setSessionInfo() replaces the
  // session during a wait.
  if (!sessionInfo_) return std::nullopt;
  return *sessionInfo_;
}

// Names the spool sessions in use here: the current session and the one under recovery. IDs are
// brought to lowercase, so the same session spelled in two ways gives one entry. A missing or
// malformed ID is left out instead of throwing, unlike in sessionID().
std::set<std::string> NativeAudioFlowCoordinator::protectedSpoolSessionIDs() const {
  std::set<std::string> sessions;
  if (sessionInfo_) {
    const auto id = sessionInfo_->find("id");
    if (id != sessionInfo_->end() && id->is_string()) {
      if (const auto uuid = crypto::UUID::parse(id->get_ref<const std::string&>())) {
        sessions.insert(uuid->lowercaseString());
      }
    }
  }
  if (retention_->recoverySessionID)
    sessions.insert(retention_->recoverySessionID->lowercaseString());
  return sessions;
}

bool NativeAudioFlowCoordinator::retainsAudio() const {
  return retention_->spool != nullptr;
}

void NativeAudioFlowCoordinator::setSessionInfo(std::optional<json> info) {
  // The session is replaced as a whole and never edited in place, so whoever holds the earlier
  // pointer keeps reading one consistent value. nullopt clears it.
  sessionInfo_ = info ? std::make_shared<const json>(std::move(*info)) : nullptr;
}

std::optional<std::int64_t> NativeAudioFlowCoordinator::generatedEnhancedRevisionForTesting()
    const {
  return summaryApply_->ownSummaryRevision();
}

const StreamReconnect& NativeAudioFlowCoordinator::reconnectForTesting() const {
  return *reconnect_;
}

bool NativeAudioFlowCoordinator::heartbeatRunningForTesting() const {
  return heartbeat_->running();
}

// --- Service requests -----------------------------------------------------------

Task<json> NativeAudioFlowCoordinator::request(std::string path, std::string method,
                                               std::optional<json> body,
                                               std::optional<std::string> key,
                                               std::optional<AudioFlowAPI::Query> query,
                                               std::int64_t e) {
  // The token is taken before the first fence and kept, so both checks look at the cancellation of
  // the task that made this request.
  const CancellationToken cancellation = co_await currentCancellation();
  fence(e, cancellation);
  AudioFlowAPI::Query items;
  // A query from the caller replaces the defaults entirely, even when it is empty. Without one, a
  // path ending in /transcript asks for 200 rows, and the two summary paths, matched exactly,
  // carry the workspace.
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
    // A failed call is reported and rethrown as it is, without the second fence, so the caller
    // gets the real cause even if the epoch moved on meanwhile.
    failure = std::current_exception();
  }
  if (failure) {
    reportTransport(failure);
    std::rethrow_exception(failure);
  }
  // A recording's requests (its heartbeat every few seconds) are what tells
  // the application first that the service is back.
  api_->reportConnectionSuccess();
  // Comes after the success report: a reply that arrives too late still proves the service can be
  // reached, but its content must not be applied to a newer epoch.
  fence(e, cancellation);
  co_return reply;
}

// Throws invalidState unless the session carries an ID that parses as a UUID, so callers can build
// requests from it without checking. The ID is returned as the service spelled it, not in
// lowercase.
std::string NativeAudioFlowCoordinator::sessionID() const {
  if (!sessionInfo_ || !sessionInfo_->is_object()) throw AudioCaptureFailure(Kind::invalidState);
  const auto id = sessionInfo_->find("id");
  if (id == sessionInfo_->end() || !id->is_string() ||
      !crypto::UUID::parse(id->get_ref<const std::string&>())) {
    throw AudioCaptureFailure(Kind::invalidState);
  }
  return id->get<std::string>();
}

// Replaces the lease after a control reply, which may repeat the known version and heartbeat
// sequence but never go back. With a lease at version 4 and sequence 9, a reply of 4 and 9 is
// taken, while version 3 or sequence 8 throws leaseExpired and leaves the present lease in place.
void NativeAudioFlowCoordinator::retainControlLease(const json& reply) {
  if (!lease_) throw AudioCaptureFailure(Kind::leaseExpired);
  // Keeps the subtraction below from going under zero: a deadline equal to one term still passes
  // and gives 0, a smaller one is refused.
  if (lease_->deadlineNS() <= CaptureLease::termNS - 1)
    throw AudioCaptureFailure(Kind::leaseExpired);
  const std::int64_t version = RecordingDiagnostics::integer(reply, "lease_version");
  if (version < lease_->version()) throw AudioCaptureFailure(Kind::leaseExpired);
  const std::int64_t sequence = RecordingDiagnostics::integer(reply, "heartbeat_seq");
  if (sequence < lease_->heartbeatSequence()) throw AudioCaptureFailure(Kind::leaseExpired);
  lease_ =
      CaptureLease(version, sequence, lease_->deadlineNS() - CaptureLease::termNS, leaseNowNS_());
}

// True only when a confirmed RESUME can still be carried through: it belongs to the session now
// held, the service has that session active and recording, and the panel stands in the error
// state. Any missing piece gives false and changes nothing.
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
  if (state_ != CaptureFlowState::error) return false;
  // The deadline itself is already too late: with a deadline of 5000, a lease clock of 4999 passes
  // and 5000 does not.
  return lease_ && valid_ && admission_->canAct() && leaseNowNS_() < lease_->deadlineNS();
}

// Lets through three actions and silently ignores any other string. The action runs on the epoch
// of this moment.
void NativeAudioFlowCoordinator::recordingControl(const std::string& action) {
  if (action != "PAUSE" && action != "RESUME" && action != "END") return;
  handle(epoch_, action, json::object(), std::nullopt, {}, false);
}

void NativeAudioFlowCoordinator::manualStopRecording() {
  // Differs from recordingControl("END") only in the last argument, which marks the stop as made
  // by hand.
  handle(epoch_, "END", json::object(), std::nullopt, {}, true);
}

// Hashing gives a key of fixed length whatever the scope contains, and keeps the scope's own text
// out of it. The same scope always gives the same key, so a changed prefix or hash would no longer
// find values stored under the earlier one.
std::string NativeAudioFlowCoordinator::deviceIDKey(const std::string& deviceScopeKey) {
  return "nativeAudioDeviceID." + crypto::sha256Hex(deviceScopeKey);
}

// --- Access and readiness ------------------------------------------------------------

Task<void> NativeAudioFlowCoordinator::refreshReadiness(std::int64_t e) {
  // No path can be built for some meeting IDs; that ends in invalidState before any request is
  // sent.
  const std::optional<std::string> path = CapturePath::audioReadiness(meetingID_);
  if (!path) throw AudioCaptureFailure(Kind::invalidState);
  const json reply = co_await request(*path, "GET", std::nullopt, std::nullopt, std::nullopt, e);
  // Assigned only after the request and the parsing went through, so a failure leaves the previous
  // readiness in place.
  readiness_ = AudioReadiness(reply);
}

void NativeAudioFlowCoordinator::microphonesListed(bool any) {
  // Clears the line only while it is still the missing-microphone message; any status set since
  // then stays. The comparison has to come before the reset below, which forgets the message.
  if (any && microphoneMissingStatus_ && *microphoneMissingStatus_ == status_) status_.clear();
  if (any) microphoneMissingStatus_.reset();
  publish();
}

// Takes over new rights and clears what the old ones had allowed. Only a right that goes from
// granted to refused has an effect; a newly granted one is just stored. It does not publish at its
// end, so that is left to the caller.
void NativeAudioFlowCoordinator::adoptScopedAudioAccess(const AudioPanelAccess& access) {
  // Both comparisons need the old rights and so come before the assignment. The assignment in turn
  // precedes the stop below, so a publish during the stop already shows the new rights.
  const bool transcriptWithdrawn = access_.transcript && !access.transcript;
  const bool playbackWithdrawn = access_.playback && !access.playback;
  access_ = access;
  // A selection made against the window shown so far is never played
  // under rights that no longer show it or let it play.
  if (transcriptWithdrawn || playbackWithdrawn) {
    pages_->withdrawPlaybackRevision();
    if (playback_->shown()) playback_->stop();
  }
  // Losing the transcript also removes text already received, including the partial line and the
  // gap marks that refer to it. Losing playback alone leaves the text in place.
  if (transcriptWithdrawn) {
    stream_->liveTranscriptLanguage.withdrawUnsent();
    stream_->partial.clear();
    stream_->partialPosition.reset();
    transcriptHasGap_ = false;
    observedInputGap_ = false;
    pages_->clear();
    if (transcriptAuthoring_) transcriptAuthoring_->withdraw();
  }
}

// The lock time decides: a meeting with a policy but no lock time is not locked, and any earlier
// lock is dropped. A lock time with a missing or unknown policy throws and keeps the earlier lock,
// so an unreadable policy is never taken for no lock.
void NativeAudioFlowCoordinator::updateRetentionLock(const json& meeting) {
  const auto lockedAt = meeting.find("audio_policy_locked_at");
  if (lockedAt == meeting.end() || lockedAt->is_null()) {
    lockedRetention_.reset();
    return;
  }
  const auto policy = meeting.find("audio_policy");
  const std::optional<AudioRetentionPolicy> locked =
      policy != meeting.end() && policy->is_string()
          ? audioRetentionPolicyFromRawValue(policy->get_ref<const std::string&>())
          : std::nullopt;
  if (!locked) throw AudioCaptureFailure(Kind::invalidState);
  lockedRetention_ = locked;
}

// Returns true when the start has to be given up. Without a lock, or with the locked policy
// itself, it returns false and touches nothing. On refusal the panel goes back to idle and not
// busy, so another start can be made.
bool NativeAudioFlowCoordinator::rejectLockedPolicy(AudioRetentionPolicy policy) {
  if (!lockedRetention_ || *lockedRetention_ == policy) return false;
  busy_ = false;
  state_ = CaptureFlowState::idle;
  status_ =
      "このノートの音声保存方針は初回収録時に固定されています。異なる保存方針を使うには新しいノート"
      "を"
      "作成してください。（確認コード: policy.LOCKED）";
  publish();
  return true;
}

// --- Teardown -----------------------------------------------------------------------

void NativeAudioFlowCoordinator::stopCapture() {
  reconnect_->withdraw();
  closeSocket();
  captureAttempt_.reset();
  capture_.invalidate();
  heartbeat_->cancel();
}

void NativeAudioFlowCoordinator::invalidate() {
  // A second call does nothing, so the stop time is not set again and the epoch is raised only
  // once.
  if (!valid_) return;
  explicitFinishRequested_ = false;
  // The summary work of this panel ends with it; a job goes on at the
  // service and is found again when a panel of the meeting opens.
  cancelEndDispatch(false);
  jobs_->stop();
  if (summary_->templates) summary_->templates->close();
  endEligibleJob_.reset();
  // Fixes the end of a recording that was still running; one that never started gets no stop time,
  // and one already stopped keeps its own.
  if (startedAt_ && !stoppedAt_) stoppedAt_ = nowDate_();
  // Both change before the helpers are cancelled, so anything that runs during the teardown
  // already finds itself stale. The flag also makes current() false for whatever epoch is asked
  // about.
  valid_ = false;
  epoch_ += 1;
  pendingCaptureControl_.reset();
  pendingResumeConfirmed_ = false;
  captureInputUnconfirmed_ = false;
  captureRun_.reset();
  controlAttempt_.reset();
  awaitingStopControlResponse_ = false;
  inputRecovery_->cancel();
  wake_->cancel();
  readmission_->cancel();
  reconnect_->withdraw();
  closeSocket();
  captureAttempt_.reset();
  capture_.invalidate();
  heartbeat_->cancel();
  playback_->halt();
  pages_->clear();
  if (transcriptAuthoring_) transcriptAuthoring_->close();
  // Set after the teardown and just before the publish, so the last snapshot shows the panel as
  // ended and no longer busy.
  state_ = CaptureFlowState::ended;
  busy_ = false;
  publish();
}

// --- Playback ----------------------------------------------------------------------

bool NativeAudioFlowCoordinator::playbackRecordingBlocked() const {
  return playbackBlockingState(state_);
}

json NativeAudioFlowCoordinator::playbackProjection() const {
  return playback_->projection();
}

std::string NativeAudioFlowCoordinator::playbackFailureCode(const std::exception_ptr& error) {
  return RecordingPlayback::failureCode(error);
}

std::string NativeAudioFlowCoordinator::seekFailureMessage(const std::exception_ptr& error,
                                                           const std::string& stage) {
  return RecordingPlayback::seekFailureMessage(error, stage);
}

Task<void> NativeAudioFlowCoordinator::refreshAssets(std::int64_t e) {
  // Hands back the playback's own task and does not wait here; the work is done under the caller's
  // await.
  return playback_->refreshAssets(e);
}

void NativeAudioFlowCoordinator::play(const json& payload, std::int64_t e) {
  playback_->play(payload, e);
}

void NativeAudioFlowCoordinator::playTranscript(const json& payload, std::int64_t e) {
  playback_->playTranscript(payload, e);
}

void NativeAudioFlowCoordinator::stopPlayback() {
  playback_->stop();
}

const RecordingPlaybackState& NativeAudioFlowCoordinator::playbackForTesting() const {
  // A reference to the live state, not a copy: it changes as playback goes on and lasts no longer
  // than the coordinator.
  return playback_->state();
}

}  // namespace norvale
