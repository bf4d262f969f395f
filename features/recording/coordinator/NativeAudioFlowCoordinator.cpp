#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"

#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/async/Executor.h"
#include "base/async/PacedJob.h"
#include "base/async/Sleep.h"
#include "base/check/Verify.h"
#include "base/crypto/Sha256.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/LeaseHeartbeatHost.h"
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/LocalRetentionHost.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorResilienceState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/RecordingPlayback.h"
#include "features/recording/coordinator/RecordingPlaybackHost.h"
#include "features/recording/coordinator/RecordingSpool.h"
#include "features/recording/coordinator/RecordingSpoolHost.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"
#include "features/recording/coordinator/RetainedChunkUploaderHost.h"
#include "features/recording/coordinator/TranscriptPages.h"
#include "features/recording/coordinator/TranscriptPagesHost.h"
#include "features/recording/coordinator/UnsentAudioRecovery.h"
#include "features/recording/coordinator/UnsentAudioRecoveryHost.h"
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

bool playbackBlockingState(CaptureFlowState state) {
  return stateIn(state, {CaptureFlowState::requestingPermission, CaptureFlowState::starting,
                         CaptureFlowState::recording, CaptureFlowState::networkWait,
                         CaptureFlowState::finalizing, CaptureFlowState::stopping});
}

}  // namespace

class NativeAudioFlowCoordinator::HeartbeatHost final : public LeaseHeartbeatHost {
 public:
  explicit HeartbeatHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  void fence(std::int64_t e, const CancellationToken& cancellation) const override {
    c_.fence(e, cancellation);
  }
  bool onRun(const std::optional<crypto::UUID>& run) const override {
    return c_.captureRun_ == run;
  }
  bool controlRunning() const override { return c_.controlAttempt_.has_value(); }
  bool continuousLeaseRenewal() const override { return c_.stream_->continuousLeaseRenewal; }
  Task<bool> awaitAcknowledgements(std::int64_t e, std::optional<crypto::UUID> run,
                                   CancellationToken cancellation) override {
    return c_.awaitAcknowledgements(e, run, std::move(cancellation));
  }
  std::string sessionID() const override { return c_.sessionID(); }
  std::int64_t captureGeneration() const override { return c_.captureGeneration(); }
  Task<json> sendHeartbeat(std::string path, json body, std::string key, std::int64_t e) override {
    return c_.retryTransient(
        e, [this, path = std::move(path), body = std::move(body), key = std::move(key), e] {
          return c_.request(path, "POST", body, key, std::nullopt, e);
        });
  }
  Task<json> readSession(std::string sid, std::int64_t e) override {
    return c_.request(*CapturePath::session(sid), "GET", std::nullopt, std::nullopt, std::nullopt,
                      e);
  }
  void adoptSession(const json& record) override {
    c_.retainControlLease(record);
    c_.setSessionInfo(record);
  }
  void applyRenewedLease(const json& reply, const std::string& sid, double spoolSent) override {
    if (c_.capture_.epoch()) c_.capture_.renewLease(c_.lease_->deadlineNS());
    c_.spool_->renewAuthorization(reply, c_.sessionInfo(), sid, spoolSent);
  }
  void leaseRenewed() override {
    c_.retention_->uploaderWake->notify();
    // A stream that is up again without a reconnect shows as recording.
    if (c_.state_ == CaptureFlowState::networkWait && !c_.stream_->retryAttempt &&
        c_.stream_->socket) {
      c_.state_ = CaptureFlowState::recording;
      c_.clearDelayNotice();
    }
    c_.publish();
  }
  void wakeUploader() override { c_.retention_->uploaderWake->notify(); }
  void wakeDrain() override {
    if (c_.stream_->drainWake) c_.stream_->drainWake->notify();
  }
  void heartbeatFailed(std::exception_ptr error, std::int64_t e, std::optional<crypto::UUID> run,
                       bool allowLocalOnly) override {
    c_.fail(std::move(error), e, FailureStage::heartbeat, run, false, allowLocalOnly);
  }
  Task<void> sleepNS(std::uint64_t ns) override { return c_.sleepNS(ns); }

 private:
  NativeAudioFlowCoordinator& c_;
};

class NativeAudioFlowCoordinator::UploaderHost final : public RetainedChunkUploaderHost {
 public:
  explicit UploaderHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool current(std::int64_t e) const override { return c_.current(e); }
  bool onRun(const std::optional<crypto::UUID>& run) const override {
    return c_.captureRun_ == run;
  }
  bool leaseRenewing() const override { return c_.heartbeat_->renewing(); }
  std::string sessionID() const override { return c_.sessionID(); }
  std::int64_t captureGeneration() const override { return c_.captureGeneration(); }
  bool capturing() const override { return c_.capture_.epoch().has_value(); }
  const std::string& status() const override { return c_.status_; }
  void setStatus(std::string status) override { c_.status_ = std::move(status); }
  void publish() override { c_.publish(); }
  void uploadFailed(std::exception_ptr error, std::int64_t e,
                    std::optional<crypto::UUID> run) override {
    c_.fail(std::move(error), e, FailureStage::upload, run, false, true);
  }
  Task<void> sleepNS(std::uint64_t ns) override { return c_.sleepNS(ns); }

 private:
  NativeAudioFlowCoordinator& c_;
};

class NativeAudioFlowCoordinator::PlaybackHost final : public RecordingPlaybackHost {
 public:
  explicit PlaybackHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool onEpoch(std::int64_t e) const override { return c_.valid_ && c_.epoch_ == e; }
  bool current(std::int64_t e) const override { return c_.current(e); }
  bool canAct() const override { return c_.canAct_(); }
  void invalidate() override { c_.invalidate(); }
  bool recordingHoldsPlayback() const override {
    return c_.pendingCaptureControl_ || c_.playbackRecordingBlocked();
  }
  bool playbackPermitted(bool checkBusy) const override {
    return c_.valid_ && c_.canAct_() && c_.access_.transcript && c_.access_.playback &&
           !(checkBusy && c_.busy_) && !c_.transcriptDraftOpen() && !recordingHoldsPlayback();
  }
  const std::vector<json>& transcriptRows() const override { return c_.pages_->rows(); }
  std::int64_t transcriptPlaybackRevision() const override { return c_.pages_->playbackRevision(); }
  Task<json> request(std::string path, std::string method, std::optional<json> body,
                     std::optional<std::string> key, std::optional<AudioFlowAPI::Query> query,
                     std::int64_t e) override {
    return c_.request(std::move(path), std::move(method), std::move(body), std::move(key),
                      std::move(query), e);
  }
  void reportTransport(const std::exception_ptr& error) override { c_.reportTransport(error); }
  Task<void> sleepNS(std::uint64_t ns) override { return c_.sleepNS(ns); }
  void setStatus(std::string status) override { c_.status_ = std::move(status); }
  void publish() override { c_.publish(); }

 private:
  NativeAudioFlowCoordinator& c_;
};

class NativeAudioFlowCoordinator::PagesHost final : public TranscriptPagesHost {
 public:
  explicit PagesHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool valid() const override { return c_.valid_; }
  bool acting() const override { return c_.valid_ && c_.canAct_(); }
  std::int64_t epoch() const override { return c_.epoch_; }
  bool transcriptVisible() const override { return c_.access_.transcript; }
  bool transcriptEditable() const override {
    return c_.access_.transcript && c_.access_.editTranscript;
  }
  bool draftOpen() const override { return c_.transcriptDraftOpen(); }
  bool recordingInTransition() const override { return c_.recordingInTransition(); }
  Task<json> read(std::string path, AudioFlowAPI::Query query, std::int64_t e) override {
    return c_.request(std::move(path), "GET", std::nullopt, std::nullopt, std::move(query), e);
  }
  json panelState() const override { return c_.snapshot(); }
  json correctionSlot() override {
    return c_.transcriptAuthoring().projection(c_.transcriptAuthoring().draft());
  }
  void windowAdopted(const AuthoritativeTranscriptPage& page, bool laterAvailable) override {
    c_.transcriptHasGap_ = page.hasGap() || c_.observedInputGap_;
    // The interim line follows the newest row; a window that stops short of
    // the tail does not show that row, so it shows no interim line either.
    if (laterAvailable) {
      c_.stream_->partial.clear();
      c_.stream_->partialPosition.reset();
    }
    c_.transcriptAuthoring().setPage(page);
    c_.transcriptAuthoring().updateCapability(c_.access_.transcript ? c_.access_.editTranscript
                                                                    : false);
  }
  void publish() override { c_.publish(); }
  void invalidate() override { c_.invalidate(); }

 private:
  NativeAudioFlowCoordinator& c_;
};

class NativeAudioFlowCoordinator::RecoveryHost final : public UnsentAudioRecoveryHost {
 public:
  explicit RecoveryHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  std::int64_t epoch() const override { return c_.epoch_; }
  bool current(std::int64_t e) const override { return c_.current(e); }
  bool sessionHeld() const override { return static_cast<bool>(c_.sessionInfo_); }
  bool busy() const override { return c_.busy_; }
  void setBusy(bool busy) override { c_.busy_ = busy; }
  Task<json> request(std::string path, std::string method, std::optional<json> body,
                     std::optional<std::string> key, std::int64_t e) override {
    return c_.request(std::move(path), std::move(method), std::move(body), std::move(key),
                      std::nullopt, e);
  }
  void releaseEndedSpool() override { c_.spool_->release(); }
  std::set<std::string> protectedSpoolSessionIDs() const override {
    return c_.protectedSpoolSessionIDs();
  }
  void setStatus(std::string status) override { c_.status_ = std::move(status); }
  void publish() override { c_.publish(); }
  void recoveryFailed(std::exception_ptr error, std::int64_t e) override {
    c_.fail(std::move(error), e, std::nullopt, std::nullopt, false, true);
  }
  Task<void> sleepNS(std::uint64_t ns) override { return c_.sleepNS(ns); }

 private:
  NativeAudioFlowCoordinator& c_;
};

class NativeAudioFlowCoordinator::SpoolHost final : public RecordingSpoolHost {
 public:
  explicit SpoolHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  std::string sessionID() const override { return c_.sessionID(); }
  bool frameSettled(const crypto::UUID& id) const override {
    const auto key = id.bytes();
    const NativeAudioFlowCoordinatorStreamState& stream = *c_.stream_;
    if (stream.uncertainFrames.count(key)) return true;
    const auto pending = stream.pendingFrames.find(key);
    return pending != stream.pendingFrames.end() && stream.accepted.count(pending->second) > 0;
  }
  void stopUploader() override { c_.uploader_->stop(); }
  void endLocalRetention(std::exception_ptr error) override {
    c_.localRetention_->deferLocalRetention(error);
  }

 private:
  NativeAudioFlowCoordinator& c_;
};

class NativeAudioFlowCoordinator::RetentionHost final : public LocalRetentionHost {
 public:
  explicit RetentionHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool current(std::int64_t e) const override { return c_.current(e); }
  void fence(std::int64_t e, const CancellationToken& cancellation) const override {
    c_.fence(e, cancellation);
  }
  std::optional<crypto::UUID> captureRun() const override { return c_.captureRun_; }
  std::int64_t captureGeneration() const override { return c_.captureGeneration(); }
  std::uint64_t originNS() const override { return c_.originNS_; }
  void cleanUploadedChunk(std::uint64_t sequence) override {
    c_.uploader_->cleanUploadedChunk(sequence);
  }
  void setStatus(std::string status) override { c_.status_ = std::move(status); }
  void publish() override { c_.publish(); }
  void retentionFailed(std::exception_ptr error, std::int64_t e,
                       std::optional<crypto::UUID> run) override {
    c_.fail(std::move(error), e, FailureStage::upload, run, false, true);
  }
  Task<void> sleepNS(std::uint64_t ns) override { return c_.sleepNS(ns); }

 private:
  NativeAudioFlowCoordinator& c_;
};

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
      resilience_(std::make_unique<NativeAudioFlowCoordinatorResilienceState>()),
      scope_(*environment.executor) {
  pagesHost_ = std::make_unique<PagesHost>(*this);
  pages_ = std::make_unique<TranscriptPages>(TranscriptPages::Environment{meetingID_}, *pagesHost_,
                                             scope_);
  playbackHost_ = std::make_unique<PlaybackHost>(*this);
  playback_ = std::make_unique<RecordingPlayback>(
      RecordingPlayback::Environment{api_, meetingID_, leaseNowNS_,
                                     std::move(environment.makePlaybackQueue)},
      *playbackHost_, scope_);
  uploaderHost_ = std::make_unique<UploaderHost>(*this);
  uploader_ =
      std::make_unique<RetainedChunkUploader>(RetainedChunkUploader::Environment{api_, leaseNowNS_},
                                              *retention_, lease_, *uploaderHost_, scope_);
  localRetentionHost_ = std::make_unique<RetentionHost>(*this);
  localRetention_ =
      std::make_unique<LocalRetention>(LocalRetention::Environment{&capture_, nowNS_, leaseNowNS_},
                                       *retention_, *stream_, *localRetentionHost_, scope_);
  spoolHost_ = std::make_unique<SpoolHost>(*this);
  spool_ = std::make_unique<RecordingSpool>(
      RecordingSpool::Environment{api_, meetingID_, spoolRoot_, spoolKeys_, spoolNow_}, *retention_,
      *spoolHost_);
  recoveryHost_ = std::make_unique<RecoveryHost>(*this);
  recovery_ = std::make_unique<UnsentAudioRecovery>(
      UnsentAudioRecovery::Environment{api_, meetingID_, spoolRoot_, spoolKeys_, spoolNow_},
      *retention_, *recoveryHost_, scope_);
  heartbeatHost_ = std::make_unique<HeartbeatHost>(*this);
  heartbeat_ = std::make_unique<LeaseHeartbeat>(
      LeaseHeartbeat::Environment{environment.heartbeatIntervalNS, leaseNowNS_, spoolNow_,
                                  meetingID_},
      lease_, *heartbeatHost_, scope_);
  stream_->drainWake.emplace(executor_);
  retention_->retentionWake.emplace(executor_);
  retention_->uploaderWake.emplace(executor_);
  VERIFY(api_ && environment.capture && canAct_ && canApply_ && nowNS_ && leaseNowNS_ && nowDate_ &&
         spoolNow_);
}

NativeAudioFlowCoordinator::~NativeAudioFlowCoordinator() {
  // The capture driver outlives the coordinator: its wake observer and
  // interruption window must not call into a coordinator that is gone.
  if (resilience_->cancelWakeRecoveryObservers) resilience_->cancelWakeRecoveryObservers();
}

// --- Checks and publication ---------------------------------------------------

bool NativeAudioFlowCoordinator::current(std::int64_t e) const {
  return valid_ && epoch_ == e && canAct_();
}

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
  if (onUpdate) onUpdate(snapshot());
}

// Interim results arrive several times a second per source, final rows about
// once a second per source, and each publish rebuilds the panel's whole state
// and the window's; the panel shows the partial line and new rows once a
// second, with its clock, so they are published as often.
void NativeAudioFlowCoordinator::publishLiveText() {
  if (!liveTextPublish_)
    liveTextPublish_ =
        std::make_unique<PacedJob>(executor_, std::chrono::seconds(1), [this] { publish(); });
  liveTextPublish_->request();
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

void NativeAudioFlowCoordinator::setSessionInfo(std::optional<json> info) {
  sessionInfo_ = info ? std::make_shared<const json>(std::move(*info)) : nullptr;
}

std::optional<std::int64_t> NativeAudioFlowCoordinator::generatedEnhancedRevisionForTesting()
    const {
  return summary_->generatedEnhancedRevision;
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
  const CancellationToken cancellation = co_await currentCancellation();
  fence(e, cancellation);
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
  if (failure) {
    reportTransport(failure);
    std::rethrow_exception(failure);
  }
  // A recording's requests (its heartbeat every few seconds) are what tells
  // the application first that the service is back.
  api_->reportConnectionSuccess();
  fence(e, cancellation);
  co_return reply;
}

std::string NativeAudioFlowCoordinator::sessionID() const {
  if (!sessionInfo_ || !sessionInfo_->is_object()) throw AudioCaptureFailure(Kind::invalidState);
  const auto id = sessionInfo_->find("id");
  if (id == sessionInfo_->end() || !id->is_string() ||
      !crypto::UUID::parse(id->get_ref<const std::string&>())) {
    throw AudioCaptureFailure(Kind::invalidState);
  }
  return id->get<std::string>();
}

void NativeAudioFlowCoordinator::retainControlLease(const json& reply) {
  if (!lease_) throw AudioCaptureFailure(Kind::leaseExpired);
  if (lease_->deadlineNS() <= CaptureLease::termNS - 1)
    throw AudioCaptureFailure(Kind::leaseExpired);
  const std::int64_t version = RecordingDiagnostics::integer(reply, "lease_version");
  if (version < lease_->version()) throw AudioCaptureFailure(Kind::leaseExpired);
  const std::int64_t sequence = RecordingDiagnostics::integer(reply, "heartbeat_seq");
  if (sequence < lease_->heartbeatSequence()) throw AudioCaptureFailure(Kind::leaseExpired);
  lease_ =
      CaptureLease(version, sequence, lease_->deadlineNS() - CaptureLease::termNS, leaseNowNS_());
}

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
  return lease_ && valid_ && canAct_() && leaseNowNS_() < lease_->deadlineNS();
}

void NativeAudioFlowCoordinator::recordingControl(const std::string& action) {
  if (action != "PAUSE" && action != "RESUME" && action != "END") return;
  handle(epoch_, action, json::object(), std::nullopt, {}, false);
}

void NativeAudioFlowCoordinator::manualStopRecording() {
  handle(epoch_, "END", json::object(), std::nullopt, {}, true);
}

std::string NativeAudioFlowCoordinator::deviceIDKey(const std::string& deviceScopeKey) {
  return "nativeAudioDeviceID." + crypto::sha256Hex(deviceScopeKey);
}

// --- Access and readiness ------------------------------------------------------------

Task<void> NativeAudioFlowCoordinator::refreshReadiness(std::int64_t e) {
  const std::optional<std::string> path = CapturePath::audioReadiness(meetingID_);
  if (!path) throw AudioCaptureFailure(Kind::invalidState);
  const json reply = co_await request(*path, "GET", std::nullopt, std::nullopt, std::nullopt, e);
  readiness_ = AudioReadiness(reply);
}

void NativeAudioFlowCoordinator::adoptScopedAudioAccess(const AudioPanelAccess& access) {
  const bool transcriptWithdrawn = access_.transcript && !access.transcript;
  const bool playbackWithdrawn = access_.playback && !access.playback;
  access_ = access;
  // A selection made against the window shown so far is never played
  // under rights that no longer show it or let it play.
  if (transcriptWithdrawn || playbackWithdrawn) {
    pages_->withdrawPlaybackRevision();
    if (playback_->shown()) playback_->stop();
  }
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

void NativeAudioFlowCoordinator::updateRetentionLock(const json& meeting) {
  const auto lockedAt = meeting.find("audio_policy_locked_at");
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
  withdrawReconnect();
  closeSocket();
  captureAttempt_.reset();
  capture_.invalidate();
  heartbeat_->cancel();
}

void NativeAudioFlowCoordinator::invalidate() {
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
  valid_ = false;
  epoch_ += 1;
  pendingCaptureControl_.reset();
  pendingResumeConfirmed_ = false;
  captureInputUnconfirmed_ = false;
  captureRun_.reset();
  controlAttempt_.reset();
  awaitingStopControlResponse_ = false;
  resilience_->inputRecovery.reset();
  cancelWakeRecovery();
  cancelRecordingReadmission();
  withdrawReconnect();
  closeSocket();
  captureAttempt_.reset();
  capture_.invalidate();
  heartbeat_->cancel();
  playback_->halt();
  pages_->clear();
  if (transcriptAuthoring_) transcriptAuthoring_->close();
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
  return playback_->state();
}

}  // namespace norvale
