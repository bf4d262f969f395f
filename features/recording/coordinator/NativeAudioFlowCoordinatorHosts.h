/*
 * Declares one nested adapter for each part that needs the coordinator, and each adapter
 * implements that part's host interface. A part calls its interface, the adapter carries the call
 * to the coordinator through c_, and the outcome comes back as a return value or as a Task to
 * await. The adapters store nothing but that reference, so facts asked for before an await have to
 * be asked for again after it. Being nested classes, they can reach the coordinator's private
 * members. A changed signature has to change in the interface as well, or override stops the
 * build.
 */
#pragma once

// The adapters through which the coordinator's parts see the coordinator;
// private to the coordinator's folder. Each holds a reference to the
// coordinator that owns it and answers for it.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/CaptureControlAction.h"
#include "features/recording/coordinator/CaptureInputRecoveryHost.h"
#include "features/recording/coordinator/CaptureSessionReadmissionHost.h"
#include "features/recording/coordinator/ControlExchangeHost.h"
#include "features/recording/coordinator/EndSummaryDispatchHost.h"
#include "features/recording/coordinator/LeaseHeartbeatHost.h"
#include "features/recording/coordinator/LiveStreamDrainHost.h"
#include "features/recording/coordinator/LocalRetentionHost.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/RecordingPlaybackHost.h"
#include "features/recording/coordinator/RecordingSpoolHost.h"
#include "features/recording/coordinator/RetainedChunkUploaderHost.h"
#include "features/recording/coordinator/SleepWakeResumptionHost.h"
#include "features/recording/coordinator/StopDrainHost.h"
#include "features/recording/coordinator/StreamReconnectHost.h"
#include "features/recording/coordinator/SummaryApplyHost.h"
#include "features/recording/coordinator/SummaryJobObservationHost.h"
#include "features/recording/coordinator/SummaryJobRequestHost.h"
#include "features/recording/coordinator/SummaryModelChoiceHost.h"
#include "features/recording/coordinator/TranscriptPagesHost.h"
#include "features/recording/coordinator/TransientSessionRetryHost.h"
#include "features/recording/coordinator/UnsentAudioRecoveryHost.h"
#include "features/recording/rules/AudioFlowAPI.h"
#include "features/recording/transcripts/TranscriptCorrectionHost.h"
#include "features/summaries/rules/SummaryTemplateHost.h"

namespace norvale {

// A forward declaration is enough here, even for the by-value parameter of awaitAcknowledgements,
// since the methods are only declared; a file that defines that method needs the full type.
class CancellationToken;

// Serves transcript corrections. sendRevision gets body and key by value, so a coroutine behind it
// keeps its own copies across suspensions, and the guard as a callable. admitsProjection answers
// at once and only borrows the slot for the length of the call.
class NativeAudioFlowCoordinator::CorrectionHost final : public TranscriptCorrectionHost {
 public:
  explicit CorrectionHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool correctionCurrent() override;
  std::int64_t correctionEpoch() override;
  Task<nlohmann::json> sendRevision(nlohmann::json body, std::string key,
                                    std::function<void()> guard) override;
  Task<void> refreshAfterCorrection() override;
  Task<AuthoritativeTranscriptPage> readSelection(std::vector<std::string> ids) override;
  bool admitsProjection(const nlohmann::json& slot) override;
  void showCorrectionStatus(const std::string& line) override;
  void correctionChanged() override;
  void correctionForbidden() override;

 private:
  // Const methods can still change the coordinator through this reference, because const does not
  // carry over to what a reference names; keeping queries free of side effects is up to each
  // implementation. A reference member also rules out assignment, so an adapter stays bound to one
  // coordinator.
  NativeAudioFlowCoordinator& c_;
};

// Serves the lease heartbeat. The order within a successful renewal matters: the lease accepts the
// reply, applyRenewedLease passes its deadline to the capture and renews the spool's
// authorization, and leaseRenewed then wakes the uploader and publishes.
class NativeAudioFlowCoordinator::HeartbeatHost final : public LeaseHeartbeatHost {
 public:
  explicit HeartbeatHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  void fence(std::int64_t e, const CancellationToken& cancellation) const override;
  bool onRun(const std::optional<crypto::UUID>& run) const override;
  bool controlRunning() const override;
  bool continuousLeaseRenewal() const override;
  Task<bool> awaitAcknowledgements(std::int64_t e, std::optional<crypto::UUID> run,
                                   CancellationToken cancellation) override;
  std::string sessionID() const override;
  std::int64_t captureGeneration() const override;
  // One await can cover several attempts, since the request goes through the retry part.
  Task<nlohmann::json> sendHeartbeat(std::string path, nlohmann::json body, std::string key,
                                     std::int64_t e) override;
  Task<nlohmann::json> readSession(std::string sid, std::int64_t e) override;
  void adoptSession(const nlohmann::json& record) override;
  void applyRenewedLease(const nlohmann::json& reply, const std::string& sid,
                         double spoolSent) override;
  void leaseRenewed() override;
  void wakeUploader() override;
  void wakeDrain() override;
  void heartbeatFailed(std::exception_ptr error, std::int64_t e, std::optional<crypto::UUID> run,
                       bool allowLocalOnly) override;
  Task<void> sleepNS(std::uint64_t ns) override;
  // The two clocks differ in type, unsigned nanoseconds for the lease and a double for the spool,
  // so their values must not be compared with each other.
  std::uint64_t leaseNowNS() const override;
  double spoolNow() const override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the uploader of retained chunks. current(e) and onRun(run) are separate questions, one
// about a number and one about the capture run, so neither replaces the other. A renewal wakes the
// uploader, because a chunk refused under the old lease may then go out.
class NativeAudioFlowCoordinator::UploaderHost final : public RetainedChunkUploaderHost {
 public:
  explicit UploaderHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool current(std::int64_t e) const override;
  bool onRun(const std::optional<crypto::UUID>& run) const override;
  bool leaseRenewing() const override;
  std::string sessionID() const override;
  std::int64_t captureGeneration() const override;
  bool capturing() const override;
  // Returns a reference and not a copy: copy the text before calling setStatus or awaiting if the
  // old value is still needed.
  const std::string& status() const override;
  void setStatus(std::string status) override;
  void publish() override;
  void uploadFailed(std::exception_ptr error, std::int64_t e,
                    std::optional<crypto::UUID> run) override;
  Task<void> sleepNS(std::uint64_t ns) override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves playback of a recording. onEpoch and current both take e but are distinct questions, so
// one must not stand in for the other. transcriptRows lends the rows by reference; holding it
// across an await is sound only if the rows cannot be replaced meanwhile.
class NativeAudioFlowCoordinator::PlaybackHost final : public RecordingPlaybackHost {
 public:
  explicit PlaybackHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool onEpoch(std::int64_t e) const override;
  bool current(std::int64_t e) const override;
  bool canAct() const override;
  void invalidate() override;
  bool recordingHoldsPlayback() const override;
  bool playbackPermitted(bool checkBusy) const override;
  const std::vector<nlohmann::json>& transcriptRows() const override;
  std::int64_t transcriptPlaybackRevision() const override;
  // The optionals let one signature serve reads and writes: in the heartbeat code a GET passes
  // nullopt for body, key and query, while a POST passes a body and a key.
  Task<nlohmann::json> request(std::string path, std::string method,
                               std::optional<nlohmann::json> body, std::optional<std::string> key,
                               std::optional<AudioFlowAPI::Query> query, std::int64_t e) override;
  void reportTransport(const std::exception_ptr& error) override;
  Task<void> sleepNS(std::uint64_t ns) override;
  std::uint64_t leaseNowNS() const override;
  // Ownership passes to the caller with the unique_ptr; the adapter has no member to keep a queue
  // in.
  std::unique_ptr<AudioPlaybackQueue> makeQueue() override;
  void setStatus(std::string status) override;
  void publish() override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the paged transcript. read has no parameter for a method, a body or a key, so this part
// has no way to ask for a write here. valid and acting take no number and speak only of the moment
// of the call.
class NativeAudioFlowCoordinator::PagesHost final : public TranscriptPagesHost {
 public:
  explicit PagesHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool valid() const override;
  bool acting() const override;
  std::int64_t epoch() const override;
  bool transcriptVisible() const override;
  bool transcriptEditable() const override;
  bool draftOpen() const override;
  bool recordingInTransition() const override;
  Task<nlohmann::json> read(std::string path, AudioFlowAPI::Query query, std::int64_t e) override;
  nlohmann::json panelState() const override;
  nlohmann::json correctionSlot() override;
  void windowAdopted(const AuthoritativeTranscriptPage& page, bool laterAvailable) override;
  void publish() override;
  void invalidate() override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the recovery of unsent audio. epoch() and current(e) form a pair: keep the number from
// the first and hand it to the second after an await to learn whether the work still counts.
class NativeAudioFlowCoordinator::RecoveryHost final : public UnsentAudioRecoveryHost {
 public:
  explicit RecoveryHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  std::int64_t epoch() const override;
  bool current(std::int64_t e) const override;
  bool sessionHeld() const override;
  bool busy() const override;
  void setBusy(bool busy) override;
  Task<nlohmann::json> request(std::string path, std::string method,
                               std::optional<nlohmann::json> body, std::optional<std::string> key,
                               std::int64_t e) override;
  void releaseEndedSpool() override;
  // The set is a snapshot: sessions that become protected later are not in it, so take a fresh one
  // for each decision.
  std::set<std::string> protectedSpoolSessionIDs() const override;
  void setStatus(std::string status) override;
  void publish() override;
  void recoveryFailed(std::exception_ptr error, std::int64_t e) override;
  Task<void> sleepNS(std::uint64_t ns) override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the recording spool. None of its calls is a Task, so plain functions can use them as well
// as coroutines, and none takes e: they speak of the coordinator as it is at the call.
class NativeAudioFlowCoordinator::SpoolHost final : public RecordingSpoolHost {
 public:
  explicit SpoolHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  std::string sessionID() const override;
  bool frameSettled(const crypto::UUID& id) const override;
  void stopUploader() override;
  void endLocalRetention(std::exception_ptr error) override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves local retention. originNS, nowNS and leaseNowNS give unsigned nanoseconds, so check the
// order before subtracting: 5 - 7 does not give -2 but wraps to 2^64 - 2. nowNS and leaseNowNS are
// separate clocks and should not be mixed in one difference.
class NativeAudioFlowCoordinator::RetentionHost final : public LocalRetentionHost {
 public:
  explicit RetentionHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool current(std::int64_t e) const override;
  void fence(std::int64_t e, const CancellationToken& cancellation) const override;
  std::optional<crypto::UUID> captureRun() const override;
  std::int64_t captureGeneration() const override;
  std::uint64_t originNS() const override;
  void cleanUploadedChunk(std::uint64_t sequence) override;
  void setStatus(std::string status) override;
  void publish() override;
  void retentionFailed(std::exception_ptr error, std::int64_t e,
                       std::optional<crypto::UUID> run) override;
  Task<void> sleepNS(std::uint64_t ns) override;
  std::uint64_t nowNS() const override;
  std::uint64_t leaseNowNS() const override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the drain of the live stream. The drain sends nothing while a lease update is marked,
// which is why it asks leaseRenewing; releasing a mark left by an ended heartbeat notifies the
// drain so that held frames can go.
class NativeAudioFlowCoordinator::DrainHost final : public LiveStreamDrainHost {
 public:
  explicit DrainHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool current(std::int64_t e) const override;
  void fence(std::int64_t e, const CancellationToken& cancellation) const override;
  std::optional<crypto::UUID> captureRun() const override;
  CaptureFlowState captureState() const override;
  bool controlRunning() const override;
  bool transcriptVisible() const override;
  bool leaseRenewing() const override;
  void checkCaptureLease() const override;
  std::string sessionID() const override;
  std::int64_t captureGeneration() const override;
  // A pointer lets null stand for no session record: test it before use, and do not keep it across
  // an await, when the record may be replaced.
  const nlohmann::json* sessionRecord() const override;
  std::uint64_t originNS() const override;
  std::size_t sourceCount() const override;
  bool discardsAudio() const override;
  bool directSocket() const override;
  void markInputGap() override;
  void watchCaptureBuffer() override;
  bool retainingLocally() const override;
  NativeAudioFrame readStoredFrame(const StoredAudioFrame& stored) override;
  void retireStoredFrames() override;
  void reconnect(std::int64_t e) override;
  void drainFailed(std::exception_ptr error, std::int64_t e,
                   std::optional<crypto::UUID> run) override;
  Task<void> sleepNS(std::uint64_t ns) override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the reconnect of the stream. captureRun and captureEpoch are optional; compare the whole
// optional, as the heartbeat does with captureRun_, so that an absent value matches only another
// absent one.
class NativeAudioFlowCoordinator::ReconnectHost final : public StreamReconnectHost {
 public:
  explicit ReconnectHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool streams() const override;
  bool current(std::int64_t e) const override;
  void fence(std::int64_t e, const CancellationToken& cancellation) const override;
  std::optional<crypto::UUID> captureRun() const override;
  std::optional<crypto::UUID> captureEpoch() const override;
  bool live() const override;
  bool reopensItself() const override;
  bool recoveringInput() const override;
  bool leaseRenewing() const override;
  void dropSocket() override;
  void dropConnection() override;
  void suspendStream(std::int64_t e, std::optional<crypto::UUID> run) override;
  void checkBacklog(const crypto::UUID& epoch) override;
  Task<void> openSocket(std::int64_t e, crypto::UUID attempt) override;
  // Shares ownership: a caller holding the pointer keeps the socket object alive even after
  // dropSocket, so ask again to learn whether it is still the one in use.
  std::shared_ptr<AudioFlowSocket> socket() const override;
  // By value here, unlike the pointer in DrainHost: the copy stays valid across awaits but does
  // not follow later changes.
  nlohmann::json sessionRecord() const override;
  Task<nlohmann::json> readSession(std::int64_t e) override;
  std::int64_t captureGeneration() const override;
  void checkCaptureLease() const override;
  bool settleCheckpoints(const nlohmann::json& checkpoints) override;
  void resumeStream(std::int64_t e, const nlohmann::json& record, bool outcomeUnknown) override;
  void fail(std::exception_ptr failure, std::int64_t e, std::optional<crypto::UUID> run) override;
  Task<void> sleepNS(std::uint64_t ns) override;
  std::uint64_t leaseNowNS() const override;
  double jitter() override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the draining on stop. controlCurrent takes the number, the attempt, the session and the
// expected state together, so one call after an await covers all four.
class NativeAudioFlowCoordinator::StopHost final : public StopDrainHost {
 public:
  explicit StopHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool controlCurrent(std::int64_t e, const crypto::UUID& attempt, const std::string& sessionID,
                      CaptureFlowState expectedState) const override;
  void fence(std::int64_t e, const CancellationToken& cancellation) const override;
  bool directSocket() const override;
  Task<DirectCaptureSocket::StopReceipt> directStopReceipt() override;
  bool uploadOutstanding() const override;
  bool uploadUnconfirmed() const override;
  void cleanUploadedChunk(std::uint64_t sequence) override;
  bool inputUnconfirmed() const override;
  void closeSocket() override;
  void releaseCapture() override;
  Task<void> sleepNS(std::uint64_t ns) override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the exchange of control requests. pendingControl returns a copy or nothing, so editing
// the result has no effect until storePendingControl hands it back.
class NativeAudioFlowCoordinator::ExchangeHost final : public ControlExchangeHost {
 public:
  explicit ExchangeHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool controlCurrent(std::int64_t e, const crypto::UUID& attempt, const std::string& sessionID,
                      CaptureFlowState expectedState) const override;
  Task<nlohmann::json> request(std::string path, std::string method,
                               std::optional<nlohmann::json> body, std::optional<std::string> key,
                               std::int64_t e) override;
  Task<nlohmann::json> writeCommitted(std::string path, PendingCaptureControl control,
                                      std::function<void()> commit) override;
  std::optional<PendingCaptureControl> pendingControl() const override;
  void storePendingControl(PendingCaptureControl control) override;
  bool inputUnconfirmed() const override;
  void adoptSession(const nlohmann::json& session) override;
  void writing(CaptureControlAction action) override;
  void retainLease(const nlohmann::json& reply) override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the request for a summary job. templateChoice and model are returned by value, so a
// request built from them keeps the choice as it was when asked for.
class NativeAudioFlowCoordinator::JobRequestHost final : public SummaryJobRequestHost {
 public:
  explicit JobRequestHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  // Not const here, unlike fence in other adapters: an override has to repeat the constness its
  // interface declares.
  void fence(std::int64_t e, const CancellationToken& cancellation) override;
  Task<nlohmann::json> request(std::string path, std::string method,
                               std::optional<nlohmann::json> body, std::optional<std::string> key,
                               std::int64_t e) override;
  SummaryTemplateChoice templateChoice() const override;
  std::string model() const override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the repetition of requests after transient failures; HeartbeatHost::sendHeartbeat runs
// through that part. fence and checkCaptureLease return nothing, so they can stop a repetition
// only by throwing.
class NativeAudioFlowCoordinator::RetryHost final : public TransientSessionRetryHost {
 public:
  explicit RetryHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  void fence(std::int64_t e, const CancellationToken& cancellation) const override;
  void checkCaptureLease() const override;
  void waitingForNetwork(std::int64_t e) override;
  Task<void> sleepNS(std::uint64_t ns) override;
  std::uint64_t leaseNowNS() const override;
  double jitter() override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves applying a summary. request and summaryRequest differ in the last parameter: only the
// second takes beforeDispatch, so work that depends on that callable cannot go through the first.
class NativeAudioFlowCoordinator::ApplyHost final : public SummaryApplyHost {
 public:
  explicit ApplyHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  std::int64_t epoch() const override;
  bool acting() const override;
  bool onEpoch(std::int64_t e) const override;
  bool current(std::int64_t e) const override;
  bool canApply() const override;
  bool recordingHoldsNote() const override;
  bool offersEndCandidate(const EndSummaryCandidate& candidate) const override;
  std::optional<std::string> offeredJob(const std::string& candidateID) const override;
  bool enhanceInputCurrent(const std::string& operation) const override;
  Task<nlohmann::json> request(std::string path, std::string method,
                               std::optional<nlohmann::json> body, std::optional<std::string> key,
                               std::int64_t e) override;
  Task<nlohmann::json> summaryRequest(std::string path, std::string method,
                                      std::optional<nlohmann::json> body,
                                      std::optional<std::string> key, std::int64_t e,
                                      std::function<void()> beforeDispatch) override;
  bool busy() const override;
  void setBusy(bool busy) override;
  void setStatus(std::string status) override;
  void publish() override;
  void enterSummaryStage() override;
  void withdrawCandidate() override;
  void summaryWritten(bool endOfRecording) override;
  Task<void> handOn(EndSummaryCandidate candidate) override;
  // An empty revision is a valid argument and has to be kept apart from revision 0.
  void appliedSummary(std::optional<std::int64_t> revision) override;
  void summaryFailure(std::exception_ptr error, std::int64_t e) override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the dispatch of the end summary. Its read takes only a path and e, so a write cannot be
// expressed through it; the results come back through the void calls below.
class NativeAudioFlowCoordinator::DispatchHost final : public EndSummaryDispatchHost {
 public:
  explicit DispatchHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool current(std::int64_t e) const override;
  bool inputUnconfirmed() const override;
  Task<nlohmann::json> read(std::string path, std::int64_t e) override;
  Task<void> sleepNS(std::uint64_t ns) override;
  void setSummaryState(SummaryProgress state) override;
  void setStatus(std::string status) override;
  void recordingNotesFailed() override;
  void publish() override;
  void jobCreated(const std::string& job, std::int64_t e, bool explicitlyRequested) override;
  void dispatchFailed(std::exception_ptr error, std::int64_t e) override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the watching of a summary job. Several calls carry the job's id, which ties an event to
// the job it came from and not to whichever one is followed by then. fence can stop the work only
// by throwing, while onEpoch answers with a bool for places that leave quietly.
class NativeAudioFlowCoordinator::ObservationHost final : public SummaryJobObservationHost {
 public:
  explicit ObservationHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  void fence(std::int64_t e, const CancellationToken& cancellation) const override;
  bool onEpoch(std::int64_t e) const override;
  Task<nlohmann::json> read(std::string path, std::int64_t e) override;
  Task<void> sleepNS(std::uint64_t ns) override;
  void followingJob(const std::string& job) override;
  void clearCandidate() override;
  void showCandidate(nlohmann::json record, const std::string& job) override;
  void setSummaryState(SummaryProgress state) override;
  void setStatus(std::string status) override;
  void publish() override;
  void offerSummaryReload() override;
  bool endEligible(const std::string& job) const override;
  void jobEnded(const std::string& job) override;
  void summaryInNote(const std::string& job, bool restored) override;
  Task<void> offerEndCandidate(std::string job, std::string candidateID,
                               std::int64_t expectedRevision) override;
  void observationFailed(std::exception_ptr error, std::int64_t e) override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the choice of a summary model. Status and busy changes are separate from publish, so make
// the changes first and publish after them, as leaseRenewed does.
class NativeAudioFlowCoordinator::ModelsHost final : public SummaryModelChoiceHost {
 public:
  explicit ModelsHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  void fence(std::int64_t e, const CancellationToken& cancellation) const override;
  Task<nlohmann::json> request(std::string path, std::string method,
                               std::optional<nlohmann::json> body, std::optional<std::string> key,
                               std::int64_t e) override;
  void setBusy(bool busy) override;
  void setStatus(std::string status) override;
  void publish() override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves summary templates. The requests take no e, unlike those of the other adapters;
// templateEpoch and templatesCurrent are separate calls, for the caller to make around an await.
class NativeAudioFlowCoordinator::TemplatesHost final : public SummaryTemplateHost {
 public:
  explicit TemplatesHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  Task<nlohmann::json> templateRequest(std::string path, std::string method,
                                       std::optional<nlohmann::json> body,
                                       std::optional<std::string> key, ServiceQuery query) override;
  Task<nlohmann::json> savedTemplateRequest(std::string path, nlohmann::json body, std::string key,
                                            std::function<void()> commit) override;
  bool templatesCurrent() override;
  std::int64_t templateEpoch() override;
  bool templateEditingAvailable() override;
  void templatesChanged() override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves the resumption after sleep. Only readSession and acquire can be awaited; park,
// resumeRecording, end and readmit are void, so their return does not tell whether work they begin
// has finished.
class NativeAudioFlowCoordinator::WakeHost final : public SleepWakeResumptionHost {
 public:
  explicit WakeHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool current(std::int64_t e) const override;
  bool onRun(const std::optional<crypto::UUID>& run) const override;
  void fence(std::int64_t e, const CancellationToken& cancellation) const override;
  void park() override;
  // The callback is taken by value and may run after this call has returned, so it must not rely
  // on the caller's locals.
  std::function<void()> observeWake(std::function<void()> woke) override;
  std::function<void()> beginInterruptionWindow(
      std::function<void(AudioCaptureFailure)> interrupted) override;
  bool waitingForNetwork() const override;
  void showResuming() override;
  std::string sessionID() const override;
  Task<nlohmann::json> readSession(std::string sid, std::int64_t e) override;
  void adoptLeaseSnapshot(const nlohmann::json& record, const std::string& sid) override;
  Task<void> acquire(std::int64_t e) override;
  void resumeRecording(std::int64_t e) override;
  void end(std::int64_t e, bool stopWithoutSummary) override;
  bool discarding() const override;
  bool leaseRanOut() const override;
  void readmit(std::int64_t e, bool stopRequested) override;
  void fail(std::exception_ptr failure, std::int64_t e, std::optional<crypto::UUID> run) override;
  void publish() override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves admitting a capture to a session again. meetingID lends a reference and sessionRecord a
// pointer that can be null; copy what is needed before an await, since the coordinator may replace
// either.
class NativeAudioFlowCoordinator::ReadmissionHost final : public CaptureSessionReadmissionHost {
 public:
  explicit ReadmissionHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool current(std::int64_t e) const override;
  bool stoppedActing() const override;
  void invalidate() override;
  std::optional<crypto::UUID> captureRun() const override;
  std::optional<crypto::UUID> captureEpoch() const override;
  bool discarding() const override;
  const nlohmann::json* sessionRecord() const override;
  const std::string& meetingID() const override;
  void suspendStream(bool localOnly) override;
  void checkMeeting(const nlohmann::json& meeting) const override;
  bool keepsCaptureGrants(const nlohmann::json& meeting) const override;
  std::vector<std::string> sources() const override;
  std::uint64_t nowNS() const override;
  std::uint64_t leaseNowNS() const override;
  Task<nlohmann::json> request(std::string path, std::string method,
                               std::optional<nlohmann::json> body, std::optional<std::string> key,
                               std::int64_t e) override;
  // body and key are required here, unlike in request, and a guard is passed where request has e.
  Task<nlohmann::json> openSession(std::string path, nlohmann::json body, std::string key,
                                   std::function<void()> guard) override;
  void adopt(const nlohmann::json& reply, const RecordingReservation& draft,
             std::optional<crypto::UUID> localEpoch) override;
  Task<void> acquire(std::int64_t e) override;
  void resume(std::int64_t e) override;
  void fail(std::exception_ptr failure, std::int64_t e, std::optional<crypto::UUID> run) override;
  Task<void> sleepNS(std::uint64_t ns) override;

 private:
  NativeAudioFlowCoordinator& c_;
};

// Serves recovery of the capture input. The awaited steps are haltAcquisition,
// retainBufferedAudio, acquire and sleepNS; the state may change during each of them, so
// current(e) and the capture run need another look afterwards.
class NativeAudioFlowCoordinator::InputRecoveryHost final : public CaptureInputRecoveryHost {
 public:
  explicit InputRecoveryHost(NativeAudioFlowCoordinator& coordinator) : c_(coordinator) {}

  bool current(std::int64_t e) const override;
  void invalidate() override;
  std::optional<crypto::UUID> captureRun() const override;
  void checkLease() const override;
  std::uint64_t leaseNowNS() const override;
  // Compare it with leaseNowNS only; as in the heartbeat loop, a time equal to the deadline
  // already counts as expired.
  std::uint64_t leaseDeadlineNS() const override;
  std::function<void()> beginInterruptionWindow(
      std::function<void(AudioCaptureFailure)> interrupted) override;
  void enterRecovery() override;
  Task<void> haltAcquisition() override;
  Task<void> retainBufferedAudio(std::function<void()> check) override;
  bool framesWaitingForStream() const override;
  void dropCapture() override;
  Task<void> acquire(std::int64_t e) override;
  void discardAttempt() override;
  void restartCapture(std::int64_t e) override;
  void resumed(std::int64_t e) override;
  void end(std::int64_t e, bool stopWithoutSummary) override;
  void showEnding() override;
  // run travels with the failure, so one from an earlier capture run can be told from one of the
  // current run.
  void fail(std::exception_ptr failure, std::int64_t e, std::optional<crypto::UUID> run) override;
  Task<void> sleepNS(std::uint64_t ns) override;

 private:
  NativeAudioFlowCoordinator& c_;
};

}  // namespace norvale
