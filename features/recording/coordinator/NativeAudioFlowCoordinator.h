#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/CaptureFlowState.h"
#include "features/recording/coordinator/EndSummaryCandidate.h"
#include "features/recording/coordinator/EndSummaryFlow.h"
#include "features/recording/coordinator/RecordingAdmissionHost.h"
#include "features/recording/coordinator/SummaryProgress.h"
#include "features/recording/devices/MicrophoneAutoReason.h"
#include "features/recording/ingress/AudioRetentionPolicy.h"
#include "features/recording/ingress/CaptureLease.h"
#include "features/recording/panel/host/AudioPanelFlow.h"
#include "features/recording/panel/rules/AudioPanelAccess.h"
#include "features/recording/panel/rules/AudioReadiness.h"
#include "features/recording/panel/rules/CapturePreferences.h"
#include "features/recording/rules/AudioFlowAPI.h"
#include "features/recording/rules/CaptureStartRequest.h"
#include "features/recording/rules/FailureStage.h"
#include "features/recording/rules/PendingCaptureControl.h"
#include "features/recording/rules/RecordingPanelSnapshot.h"
#include "features/recording/spool/RetentionBatches.h"
#include "features/recording/transcripts/TranscriptWindow.h"
#include "features/summaries/rules/SummaryTemplateChoice.h"
#include "platform/audio/AudioSource.h"
#include "platform/net/AudioFlowSocket.h"

namespace norvale {

class AudioCaptureFailure;
enum class CaptureControlAction;
class AudioDeviceHost;
class AudioFlowCapture;
class AudioSpoolKeyStore;
class AudioPlaybackQueue;
class CancellationToken;
class CaptureInputRecovery;
class CaptureSessionReadmission;
class ControlExchange;
class EndSummaryDispatch;
class NativeAudioFrame;
class TranscriptCorrectionCoordinator;
class TranscriptPages;
class UnsentAudioRecovery;
struct NativeAudioFlowCoordinatorStreamState;
struct NativeAudioFlowCoordinatorRetentionState;
struct RetainedChunkMetadata;
class RetainedAudioSpool;
struct RecordingReservation;
struct NativeAudioFlowCoordinatorSummaryState;
struct CaptureSocketEvent;
class SummaryTemplateCoordinator;
class PanelTemplateEditing;
struct SummaryGenerationSlot;
struct SummaryPanelFacts;
class Executor;
class LeaseHeartbeat;
class LiveStreamDrain;
class LocalRetention;
class PacedJob;
class RecordingPlayback;
class RecordingSpool;
class RecordingNoteHost;
class RecordingSummaryHost;
class RetainedChunkUploader;
class SleepWakeResumption;
class StopDrain;
class StreamReconnect;
class SummaryApply;
class SummaryJobObservation;
class SummaryJobRequest;
class SummaryModelChoice;
class TransientSessionRetry;
struct RecordingPlaybackState;
class UserDefaults;

// The recording coordinator of one meeting's audio panel: it starts a
// recording against the service (readiness, meeting, policy, capture session
// and lease), starts capture, keeps the lease alive with a heartbeat every
// interval (also while paused), pauses, resumes and ends the session through
// its one control exchange after draining captured audio, reconciles itself
// with the service's record of the session, publishes the panel snapshot and
// ends for good with invalidate().
//
// - Main thread only: every method runs there and every task it starts
//   resumes there. It owns its tasks (destroying it cancels them); every step
//   after a suspension re-checks the epoch, `valid`, canAct() and the task's
//   cancellation, and a control its attempt; stale work ends without effect.
// - Service replies and page payloads are untrusted: ids reach paths only
//   through CapturePath, replies are read with exact type checks.
// - With a socket factory it streams the recording live: each connection
//   of the capture socket is opened by the reconnect, which retries while
//   failures are transient and reconciles with the service's stream
//   checkpoints; a drain sends frames under the service's credit and keeps
//   each in the RAM buffer until it is acknowledged; a receive loop applies
//   the service's events (credit, acknowledgements, live transcript,
//   language, gaps, failures). Without a factory captured frames stay in the
//   RAM buffer and a stop reports them to the service as unconfirmed.
// - A RETAIN recording keeps its audio in the session's encrypted spool:
//   a retention task seals captured frames into chunks before the RAM buffer
//   lets them go, the live stream resends stored frames from the spool, and
//   an uploader sends each stored chunk to the service; a chunk leaves the
//   spool once its frames were accepted and its upload confirmed. Without a
//   spool root RETAIN fails at the storage stage.
// - The summary side follows the service's summary jobs; a candidate of the
//   end of a recording goes to the application (its RecordingSummaryHost),
//   which writes it into the note through this coordinator's apply.
// - The note and summary hosts are called synchronously from inside the
//   operation that published; they must not destroy the coordinator.
// - As the panel's AudioPanelFlow, the commands whose owners are missing
//   (playback) are refused without effect; none of them reports a change
//   that did not happen.
// - Parts with contracts of their own, each seeing this coordinator only
//   through a small host interface: EndSummaryDispatch (the service's
//   summary decision for an ended recording), RecordingPlayback (the
//   panel's playback), LeaseHeartbeat (keeping the lease alive),
//   LiveStreamDrain (sending captured frames on the live stream),
//   StopDrain (waiting for the stream and the uploader before a pause or
//   an end), ControlExchange (a pause, a resume or an end written to the
//   service and its receipt checked),
//   StreamReconnect (connecting the live stream again after it broke),
//   LocalRetention (storing a RETAIN recording's frames in its spool),
//   RecordingSpool (keeping a RETAIN recording's encrypted spool),
//   RetainedChunkUploader (sending a RETAIN recording's stored chunks),
//   SummaryApply (writing a summary candidate into the note),
//   SummaryJobObservation (following a summary job until it offers a
//   candidate), SummaryJobRequest (the panel's request of a summary job), SummaryModelChoice (the
//   summary models offered and the one selected), TranscriptPages (the stretch of the transcript
//   the panel shows), TransientSessionRetry (repeating the recording's calls on its capture session
//   while they fail for a passing cause), CaptureInputRecovery (carrying a recording whose capture
//   input broke into new sources), SleepWakeResumption (parking a recording for the machine's sleep
//   and carrying it on after the wake) and UnsentAudioRecovery (earlier sessions' audio the service
//   never confirmed).
class NativeAudioFlowCoordinator final : public AudioPanelFlow, public EndSummaryFlow {
 public:
  struct Environment {
    std::shared_ptr<AudioFlowAPI> api;
    std::string meetingID;
    std::string workspaceID;
    std::optional<std::string> actorID;
    AudioPanelAccess initialAccess;
    std::optional<bool> initialSavedSummaryAvailable;
    // Whether the flow may act and write summaries, and the stored capture
    // preferences; required.
    std::shared_ptr<RecordingAdmissionHost> admission;
    // The capture driver; the caller owns it and keeps it for the
    // coordinator's life.
    AudioFlowCapture* capture = nullptr;
    // The automatic microphone choice, the permission step and playback
    // output; the caller keeps it for the coordinator's life. None: no
    // automatic choice, no permission step and no playback output.
    AudioDeviceHost* devices = nullptr;
    std::function<std::uint64_t()> nowNS;       // the capture host clock
    std::function<std::uint64_t()> leaseNowNS;  // the capture lease clock
    std::function<double()> nowDate;            // wall clock, seconds
    std::function<double()> spoolNow;           // spool clock, seconds
    std::function<void()> cleanupSpool;         // empty: nothing to sweep
    std::uint64_t heartbeatIntervalNS = 10'000'000'000;
    // Waits the given nanoseconds on the lease clock (throws when cancelled);
    // empty: the executor's uptime clock.
    std::function<Task<void>(std::uint64_t)> sleep;
    // Makes the capture socket of the service's relay stream from the
    // session's stream request. Empty: no live stream; captured frames stay
    // in the capture's RAM buffer and a stop reports them as unconfirmed.
    AudioFlowSocketFactory makeSocket;
    // The speech-to-text provider's origin from the launch settings; empty:
    // the direct transport is unavailable and every connection uses the
    // relay. The provider's connections are made with `makeSocket` too.
    std::string directProviderOrigin;
    // The per-user preference store of the device identifier.
    UserDefaults* userDefaults = nullptr;
    // Where RETAIN recordings keep their spools (the folder itself is made
    // with the first spool), and the store of their per-session keys.
    // Without them a RETAIN start fails with spoolFailure.
    std::optional<std::filesystem::path> spoolRoot;
    std::function<std::shared_ptr<AudioSpoolKeyStore>()> spoolKeys;
    Executor* executor = nullptr;
  };

  explicit NativeAudioFlowCoordinator(Environment environment);
  ~NativeAudioFlowCoordinator() override;
  NativeAudioFlowCoordinator(const NativeAudioFlowCoordinator&) = delete;
  NativeAudioFlowCoordinator& operator=(const NativeAudioFlowCoordinator&) = delete;

  // Set by the application after construction; the coordinator keeps it
  // for its life. None: nothing is published, no language block is shown,
  // the title autosave is left alone and the raw notes cannot be prepared.
  void setNoteHost(std::unique_ptr<RecordingNoteHost> host);
  // The panel's microphone input block; set and cleared by the panel's
  // settings owner.
  std::function<nlohmann::json()> microphoneInputSnapshot;

  // --- Projections ----------------------------------------------------------
  RecordingPanelSnapshot panelSnapshot() const;
  nlohmann::json snapshot() const override;
  // The snapshot's "captureState" and "active" alone: what the application's
  // capture predicates read on every menu validation, without building the
  // transcript window.
  nlohmann::json captureFacts() const;
  RecordingControlsSnapshot recordingControls() const;
  nlohmann::json recordingSnapshot() const override;
  std::string visibleCaptureState() const override;
  struct RunningClock {
    std::int64_t epoch;
    // The panel shows it by its upper-case name (captureFlowStateName).
    CaptureFlowState state;
    std::int64_t seconds;
    // From now until `seconds` turns to the next second, in (0, 1 s].
    std::int64_t nextSecondInNS = 1'000'000'000;
  };
  std::optional<RunningClock> runningRecordingClock() const;
  void publishCapturePreferences() { publish(); }
  // The microphone list was read again; `any`: it holds a microphone. A
  // line that said none was found and asked for this refresh goes once one
  // is there.
  void microphonesListed(bool any);
  // Something the state reads from outside changed (the editor's status).
  void republish() { publish(); }
  bool savingTranscriptLanguage() const;

  // --- Commands ---------------------------------------------------------------
  // The one entry of recording commands: the panel state epoch the sender
  // saw, the action and its payload (admitted by the panel's validator, or
  // built by the coordinator's own flows). Admits or drops synchronously,
  // then starts at most one command task. Never throws.
  void handle(std::int64_t contextEpoch, const std::string& action, const nlohmann::json& payload,
              std::optional<CapturePreferences> directPreferences = std::nullopt,
              std::function<bool()> startIsCurrent = {}, bool stopWithoutSummary = false);
  // The shell's PAUSE, RESUME and END.
  void recordingControl(const std::string& action);
  // The native stop: END without a summary.
  void manualStopRecording();
  // A START with the stored capture preferences, while `isCurrent` holds.
  void startUsingPreferences(std::function<bool()> isCurrent);
  // Moves the running recording to the microphone `preferences` name. True
  // when a switch was started: `completion` then hears once, later, whether
  // it worked and the sentence to show; false and no completion otherwise.
  bool applyLiveMicrophone(const CapturePreferences& preferences,
                           std::function<void(bool, std::string)> completion);
  // Reloads the meeting, readiness and capture session in a task of the
  // coordinator; never fails.
  void startRefresh(bool reserved, bool includingTranscript);
  // Ends the coordinator for good.
  void invalidate() override;

  // --- The panel's commands ------------------------------------------------------
  void handle(const AudioCommand& command,
              const std::optional<CapturePreferences>& directPreferences,
              std::function<bool()> startIsCurrent, bool stopWithoutSummary) override;
  // Asks the live stream to switch its language (publishes when the request
  // was taken); ignored without a running, streamed capture session.
  void setActiveTranscriptLanguage(const std::string& language, std::int64_t version) override;
  // The template catalogue's commands: listing, the detail pane, the choice
  // made there and keeping a curated template among the user's own.
  void handleTemplateCatalogue(const AudioCommand& command,
                               std::function<bool()> presentationCurrent) override;
  // Reads a stale template catalogue again for a panel presentation shown
  // anew.
  void refreshTemplateCatalogue(std::int64_t presentation, std::function<bool()> current);
  // Re-reads the meeting (access, retention lock) and the readiness in a task
  // and publishes; failures show as in a refresh.
  void refreshSummaryDetails() override;
  // Ends whatever plays (asset or transcript) and returns the playback to
  // idle; publishes, also when nothing played.
  void stopPlayback() override;

  // --- Service requests ---------------------------------------------------------
  // The guarded request: refuses (staleEpoch) unless valid, in epoch `e`,
  // allowed to act and not cancelled, before sending and after the reply.
  Task<nlohmann::json> request(std::string path, std::string method,
                               std::optional<nlohmann::json> body, std::optional<std::string> key,
                               std::optional<AudioFlowAPI::Query> query, std::int64_t e);
  std::string sessionID() const;
  void retainControlLease(const nlohmann::json& reply);
  bool canResumePending() const;

  // --- State ---------------------------------------------------------------------
  std::int64_t epoch() const override { return epoch_; }
  bool valid() const override { return valid_; }
  // The running recording lost its microphone and needs a new choice.
  bool liveMicUnavailable() const { return liveMicUnavailable_; }
  // A microphone picker offers that choice in place of the stored one
  // while the recording runs or waits for the network.
  bool needsLiveMicrophoneSelection() const {
    return liveMicUnavailable_ &&
           (state_ == CaptureFlowState::recording || state_ == CaptureFlowState::networkWait);
  }
  bool canAct() const override { return admission_->canAct(); }
  bool busy() const { return busy_; }
  std::string state() const override { return std::string(captureFlowStateName(state_)); }
  bool hasSessionInfo() const override { return static_cast<bool>(sessionInfo_); }
  // The user has an unsaved transcript correction.
  bool transcriptDraftOpen() const override;
  const std::string& status() const { return status_; }
  const std::optional<std::string>& loadRetry() const { return loadRetry_; }
  const std::optional<PendingCaptureControl>& pendingCaptureControl() const {
    return pendingCaptureControl_;
  }
  bool pendingResumeConfirmed() const { return pendingResumeConfirmed_; }
  bool captureInputUnconfirmed() const { return captureInputUnconfirmed_; }
  const std::optional<CaptureLease>& lease() const { return lease_; }
  bool hasSession() const { return static_cast<bool>(sessionInfo_); }
  std::optional<nlohmann::json> sessionInfo() const;
  // The capture sessions (lower-case ids) whose spools no sweep may remove
  // now: the current session while its record is held.
  std::set<std::string> protectedSpoolSessionIDs() const;
  // The running recording keeps its audio in a spool on the device.
  bool retainsAudio() const;
  FailureStage failureStage() const { return failureStage_; }
  const std::optional<AudioReadiness>& readiness() const { return readiness_; }
  const AudioPanelAccess& access() const { return access_; }
  // The meeting's locked policy as the service names it.
  std::optional<std::string> lockedRetention() const {
    if (!lockedRetention_) return std::nullopt;
    return std::string(rawValue(*lockedRetention_));
  }
  bool heartbeatRunningForTesting() const;
  std::optional<std::int64_t> generatedEnhancedRevisionForTesting() const;
  // The live stream's state, read by tests.
  const NativeAudioFlowCoordinatorStreamState& streamForTesting() const { return *stream_; }
  // The live stream's reconnect, read by tests.
  const StreamReconnect& reconnectForTesting() const;
  // Local retention's state, read by tests.
  const NativeAudioFlowCoordinatorRetentionState& retentionForTesting() const {
    return *retention_;
  }
  bool captureInputGapObserved() const { return observedInputGap_; }
  bool transcriptHasGap() const { return transcriptHasGap_; }
  // Capture resilience, read by tests and the snapshot.
  bool inputRecoveryPending() const;
  bool wakeRecoveryPending() const;
  bool readmissionPending() const;

  // --- Summaries ------------------------------------------------------------------
  // Set by the application after construction; the coordinator keeps it
  // for its life. None: new jobs and applied summaries go unreported and an
  // end-of-recording candidate stays on offer in the panel.
  void setSummaryHost(std::unique_ptr<RecordingSummaryHost> host);
  // Takes ownership of the service's summary dispatch in an ended capture
  // session and follows it until it is final or its budget is spent.
  void adoptEndDispatch(const nlohmann::json& session, const std::string& sessionID, std::int64_t e,
                        bool explicitlyRequested);
  // Ends the owned dispatch; `superseding` also drops an offered candidate
  // that no apply depends on.
  void cancelEndDispatch(bool superseding);
  // Starts (or keeps) following one summary job.
  void observeJob(const std::string& job, std::int64_t e, bool restored,
                  std::optional<nlohmann::json> initial);
  void handoffNewSummaryJob(const std::string& job, std::int64_t e);
  bool retryPendingSummaryObservation();
  // The end-of-recording apply, in the application's calling order.
  bool acceptsEndSummary(const EndSummaryCandidate& candidate) const override;
  void deferEndSummary(const EndSummaryCandidate& candidate) override;
  Task<bool> performEndSummary(EndSummaryCandidate candidate,
                               std::function<void()> beforeDispatch) override;
  std::optional<std::int64_t> confirmedSummaryRevision(
      const EndSummaryCandidate& candidate) const override;
  void finishEndSummary(const EndSummaryCandidate& candidate, bool displayed) override;
  // Reports a failure of summary work of epoch `e` in the panel.
  void summaryFailure(std::exception_ptr error, std::int64_t e);
  // The snapshot's "summaryState".
  std::string summaryState() const { return std::string(wireName(summaryState_)); }
  std::optional<nlohmann::json> summaryCandidate() const;
  bool endDispatchPending() const;
  bool endApplyIntentStored() const override;
  // Reads the summary model catalogue and the user's preferred model.
  Task<void> refreshSummaryModels(std::int64_t e);
  // Resumes following the meeting's latest summary job (or what the end of
  // the recording left to follow); a job of another meeting fails with
  // invalidState, no job clears the panel's job and candidate.
  Task<void> restoreLatestSummary(std::int64_t e);
  const std::string& selectedSummaryModel() const;

  // --- Notes from the recording ------------------------------------------------------
  // The generate footer and the panel's finish-and-generate: ends a paused
  // or running recording first (the end asks for the summary), hands a
  // finished candidate on offer to the end-of-recording apply, or requests
  // a job whose candidate takes that way. Does nothing unless the footer
  // could generate.
  void generateRecordingNotes();
  // The enhance footer: the editor saved the raw notes at `rawRevision`
  // under `operation`; `isCurrent` answers while they are unchanged.
  void enhanceNotes(std::string operation, std::optional<std::int64_t> rawRevision,
                    std::function<bool()> isCurrent);
  // The enhance operation whose result is still owed, if any.
  std::optional<std::string> pendingEnhanceOperation() const;
  SummaryGenerationSlot summaryGenerationSnapshot() const;
  SummaryGenerationSlot recordingNotesFooterSnapshot() const;
  void setEnhancePreparing(bool preparing);
  void setRawMeaningful(bool meaningful);
  bool recordingGenerationPendingForTesting() const;
  // A non-negative revision of a summary reply (at most 2^53 - 1), else
  // invalidState.
  static std::int64_t summaryRevision(const nlohmann::json& reply, std::string_view key);
  static bool meaningfulRaw(const nlohmann::json& document);
  // Fixes the template of the next generation from the recording (absent:
  // the standard template); under a pending generation only its own
  // template is accepted again. False, with the reason in the status line
  // when there is one, when it cannot be fixed now.
  bool prepareSummaryTemplateChoice(const std::optional<SummaryTemplateChoice>& choice);
  // The template id of the generation whose outcome is still owed.
  std::optional<std::string> pendingSummaryTemplateID() const;
  // The panel's template editor: attached once per prepared panel; its
  // changes are published with the panel state, and a failed entry shows
  // in the catalogue once per failure.
  void attachTemplateEditing(std::shared_ptr<PanelTemplateEditing> service);
  void publishTemplateEditing();
  // An editor command of the panel, with the catalogue's consent where the
  // editor asks for it.
  void handleTemplateEditor(const AudioCommand& command,
                            std::function<bool()> presentationCurrent) override;
  // A template was saved or deleted in the editor: the catalogue reads
  // again and marks a selection of it changed or gone.
  void templateEdited(const std::string& id, bool deleted);
  // The whole panel state of a panel that shows only the template editor
  // (no recording coordinator behind it).
  static nlohmann::json templateOnlySnapshot(const PanelTemplateEditing& service,
                                             std::int64_t epoch);
  // What the note side learnt: whether a transcript to summarise and a
  // saved summary exist (absent: unchanged). Publishes on a change.
  void updateSummaryAvailability(std::optional<bool> hasTranscript,
                                 std::optional<bool> hasSavedSummary);
  std::optional<bool> savedSummaryAvailable() const { return savedSummaryAvailable_; }
  bool summaryTranscriptAvailable() const;
  // The editor could not prove the note input saved for an enhance request:
  // the message shows in the panel and the footer shows the failure.
  void enhancePreparationFailed(const std::string& message);

  // The device identifier's preference key for a device scope key.
  static std::string deviceIDKey(const std::string& deviceScopeKey);

  // --- Transcript pages -------------------------------------------------------------
  // The shown stretch of the transcript, kept by TranscriptPages; these
  // pass its reads and window on.
  Task<void> refreshTranscript(std::int64_t e, bool latest,
                               std::optional<std::string> loadingDirection);
  Task<void> refreshTranscriptTailForPresentation();
  void adoptTranscriptWindow(const TranscriptWindow& window);
  void appendLiveTranscriptUtterance(const TranscriptUtterance& utterance);
  Task<AuthoritativeTranscriptPage> refreshTranscriptSelection(std::vector<std::string> ids,
                                                               std::int64_t e);
  // Re-reads the meeting's rights and applies them; never throws.
  Task<void> refreshTranscriptAuthority();
  // The correction of this meeting's transcript, made on first use.
  TranscriptCorrectionCoordinator& transcriptAuthoring();

  const TranscriptWindow& transcriptWindow() const;
  const std::vector<nlohmann::json>& transcriptRows() const;
  bool transcriptWindowDirty() const;
  bool transcriptLoading() const;
  const std::optional<std::string>& transcriptLoadError() const;
  const std::optional<std::string>& transcriptLoadDirection() const;
  std::int64_t transcriptReadGeneration() const;
  std::int64_t transcriptPlaybackRevision() const;

 private:
  struct ControlRun;

  // Checks.
  bool current(std::int64_t e) const;
  void fence(std::int64_t e, const CancellationToken& cancellation) const;
  void publish();
  // A change of the partial line alone: published at most every 250 ms.
  void publishLiveText();

  // Failures.
  void fail(std::exception_ptr error, std::int64_t e, std::optional<FailureStage> stage,
            std::optional<crypto::UUID> run, bool acquisition, bool allowLocalOnly);
  void reportTransport(const std::exception_ptr& error);

  // Commands.
  Task<void> commandTask(std::int64_t e, std::string action,
                         std::optional<CaptureStartRequest> startRequest,
                         std::optional<CapturePreferences> directPreferences,
                         std::function<bool()> startIsCurrent,
                         std::optional<std::string> summaryChoice, std::optional<crypto::UUID> run);
  void cancelStart();
  Task<void> switchMicrophone(CapturePreferences preferences, crypto::UUID run,
                              crypto::UUID captureEpoch,
                              std::function<void(bool, std::string)> completion);
  Task<void> releaseAbandonedSession(std::string sessionID, nlohmann::json body);

  // Start.
  Task<void> start(std::optional<CaptureStartRequest> startRequest, std::int64_t e,
                   std::optional<CapturePreferences> directPreferences,
                   std::function<bool()> startIsCurrent);
  Task<void> refreshReadiness(std::int64_t e);
  void adoptScopedAudioAccess(const AudioPanelAccess& access);
  void updateRetentionLock(const nlohmann::json& meeting);
  bool rejectLockedPolicy(AudioRetentionPolicy policy);
  std::string deviceIdentifier();

  // Control.
  Task<void> control(CaptureControlAction action, std::int64_t e,
                     std::optional<std::string> summaryChoice);
  Task<void> controlBody(ControlRun& run);
  Task<void> exchange(ControlRun& run);
  Task<void> applyOutcome(ControlRun& run, nlohmann::json reply);
  // Valid, on epoch `e`, allowed to act, the control `attempt` in force on
  // session `sessionID` and the recording in `expectedState`.
  bool controlCurrent(std::int64_t e, const crypto::UUID& attempt, const std::string& sessionID,
                      CaptureFlowState expectedState) const;
  // The ended recording's final transcript, read again for the panel; a
  // failure is reported by terminalProjectionFailure and ends nothing else.
  Task<void> reloadEndedTranscript(std::int64_t e);
  // The ended recording's audio assets, when playback is allowed and the
  // coordinator still shows that recording; a failed read is reported as
  // the transcript's is.
  Task<void> reloadEndedAssets(std::int64_t e);
  // A failed load of what an ended recording produced (its transcript or
  // assets, wrapped with their post-end stage), reported for epoch `e`.
  void terminalProjectionFailure(std::exception_ptr error, std::int64_t e);

  // Refresh.
  Task<void> refresh(bool reserved, bool includingTranscript);
  Task<void> summaryDetails();
  void refreshFailure(std::exception_ptr error, FailureStage stage, std::int64_t e,
                      bool cleanupFailed);
  Task<void> reconcileSession(std::string sid, std::int64_t e);
  void settlePending(const nlohmann::json& record, const std::string& sid, std::int64_t e,
                     bool pendingEnd, bool skipSummary, bool* ended);
  Task<void> applyRecord(const nlohmann::json& record, const std::string& sid, std::int64_t e,
                         bool pendingEnd, bool skipSummary);

  // Misc.
  Task<void> sleepNS(std::uint64_t ns);
  std::int64_t elapsedSeconds() const;
  std::string visibleRecordingStatus() const;
  // `status` with the transcript's gap notice in place of a plain
  // "recording" line, while active: what the panel's footer shows.
  std::string withGapNotice(std::string status) const;
  // The recording controls' status line: the panel's, with what the device
  // could not keep of the audio said too.
  std::string recordingStatusLine() const;
  bool active() const;
  void stopCapture();
  void setSessionInfo(std::optional<nlohmann::json> info);

  // Live stream.
  bool streaming() const { return static_cast<bool>(makeSocket_); }
  // A new capture session: generations from 0, no replay floors, the first
  // language state, a new session timeline.
  void resetStream();
  std::int64_t captureGeneration() const;
  void checkCaptureLease() const;
  Task<void> openSocket(std::int64_t e, crypto::UUID attempt);
  // The socket the open will use: the direct socket under a fresh grant, or
  // none for the relay.
  Task<std::shared_ptr<AudioFlowSocket>> openDirectSocket(std::int64_t e, std::string sid,
                                                          std::int64_t generation, bool retained,
                                                          std::optional<crypto::UUID> run);
  bool directSocket() const;
  void closeSocket();
  Task<void> receiveEvents(std::shared_ptr<AudioFlowSocket> socket, std::int64_t e);
  // Applies one admitted event; true when the receive loop must end.
  bool applyEvent(const CaptureSocketEvent& event, std::int64_t e);
  void applyTranscriptDelta(const nlohmann::json& payload);
  void adoptRelayReplayFloor(const nlohmann::json& floors);
  bool markRelayUncertain(const NativeAudioFrame& frame);
  void adoptRepairedInputGap(const nlohmann::json& payload);
  // True when a checkpoint settled a frame whose outcome this side never
  // heard (admitted by the service, never acknowledged here).
  bool adoptStreamCheckpoints(const nlohmann::json& checkpoints);
  void trimDiscardedBacklog(const crypto::UUID& captureEpoch);
  void monitorLiveBacklog(std::int64_t e, crypto::UUID token);
  Task<void> liveBacklog(std::int64_t e, std::optional<crypto::UUID> run, crypto::UUID token);
  void showDelayIfRecoveryPersists(std::int64_t e, std::optional<crypto::UUID> run);
  Task<void> delayNotice(std::int64_t e, std::optional<crypto::UUID> run);
  void clearDelayNotice();

  // Summaries.
  void clearPendingSummaryObservation(const std::string& job);
  // With raw and transcript access and a readiness that does not say
  // NOT_OWNER: the models, then the latest summary job.
  bool summarySideReadable() const;
  Task<void> loadSummarySide(std::int64_t e);
  // loadSummarySide, its failure reported in the panel.
  Task<void> summarySideTask(std::int64_t e);
  // The user's refresh: reads an undecided end dispatch again (without the
  // automatic reads' time limit) and asks the service what became of an
  // end apply whose outcome is unknown. Reports its own failures.
  Task<void> refreshSummaryOutcomes(std::int64_t e);
  // "GENERATE_SUMMARY": the template preflight, the model choice and the
  // job request, under the generation fence.
  void generateSummaryCommand(const nlohmann::json& payload);
  Task<void> generation(nlohmann::json payload, std::int64_t e, crypto::UUID activity);
  // "SELECT_MODEL": the user's model choice saved as the preference.
  void selectModelCommand(const nlohmann::json& payload);
  Task<void> generate(std::int64_t e);
  void generationFence(std::int64_t e, const CancellationToken& cancellation);
  void endGenerationActivity(std::optional<crypto::UUID> activity, std::int64_t e);
  bool summaryInputsReady() const;
  SummaryTemplateCoordinator& templates();
  // `presentationCurrent`, and this coordinator still valid, acting and on
  // the epoch it has now; false once the coordinator is gone.
  std::function<bool()> templatePresentation(std::function<bool()> presentationCurrent);
  // The guarded request of the summary side, with a last check before the
  // request leaves.
  SummaryPanelFacts summaryFacts() const;
  void bindGenerationChoiceIfNeeded();
  void cancelSupersededEndDispatch();
  void finishRecordingForNotes();
  void markExplicitEligibleJob(const std::string& job);
  bool generationPending() const;
  // The enhance input of `operation` is held and the editor still has it.
  bool enhanceInputCurrent(const std::string& operation) const;
  Task<void> recordingGenerationTask(crypto::UUID activity, std::int64_t e, bool enhance);
  Task<void> generateRecordingFallback(std::int64_t e);
  Task<nlohmann::json> summaryRequest(std::string path, std::string method,
                                      std::optional<nlohmann::json> body,
                                      std::optional<std::string> key, std::int64_t e,
                                      std::function<void()> beforeDispatch);

  // fixed
  const std::shared_ptr<AudioFlowAPI> api_;
  const std::string meetingID_;
  const std::string workspaceID_;
  const std::optional<std::string> actorID_;
  const std::shared_ptr<RecordingAdmissionHost> admission_;
  AudioFlowCapture& capture_;
  AudioDeviceHost* const devices_;
  const std::function<std::uint64_t()> nowNS_;
  const std::function<std::uint64_t()> leaseNowNS_;
  const std::function<double()> nowDate_;
  const std::function<double()> spoolNow_;
  const std::function<void()> cleanupSpool_;
  const std::function<Task<void>(std::uint64_t)> sleep_;
  const AudioFlowSocketFactory makeSocket_;
  const std::string directProviderOrigin_;
  UserDefaults* const userDefaults_;
  Executor& executor_;
  std::unique_ptr<RecordingSummaryHost> summaryHost_;
  std::unique_ptr<RecordingNoteHost> noteHost_;
  std::unique_ptr<PacedJob> liveTextPublish_;

  // lifecycle
  std::int64_t epoch_ = 1;
  bool valid_ = true;
  bool busy_ = false;
  bool refreshing_ = false;
  std::optional<crypto::UUID> captureAttempt_;
  std::optional<crypto::UUID> controlAttempt_;
  std::optional<crypto::UUID> captureRun_;
  bool captureFailureRecorded_ = false;
  FailureStage failureStage_ = FailureStage::setup;

  // recording
  AudioPanelAccess access_;
  std::optional<AudioReadiness> readiness_;
  std::optional<bool> savedSummaryAvailable_;
  CaptureFlowState state_ = CaptureFlowState::idle;
  std::string status_ = "収録は開始していません。";
  // The status line a start or resume failed with for want of a
  // microphone, while it is still the one shown.
  std::optional<std::string> microphoneMissingStatus_;
  std::optional<std::string> loadRetry_;
  std::set<AudioSource> sources_;
  std::optional<AudioRetentionPolicy> policy_;
  std::optional<AudioRetentionPolicy> lockedRetention_;
  std::optional<double> startedAt_;
  std::optional<double> stoppedAt_;
  std::optional<double> pausedAt_;
  double pausedDuration_ = 0;
  std::optional<std::int64_t> recordingMeetingGeneration_;
  std::optional<std::string> sessionMicrophoneUID_;
  std::optional<MicrophoneAutoReason> sessionMicrophoneReason_;
  bool liveMicUnavailable_ = false;
  bool liveSystemUnavailable_ = false;
  bool recordingNotesFailed_ = false;
  bool explicitFinishRequested_ = false;
  SummaryProgress summaryState_ = SummaryProgress::idle;
  std::optional<std::string> endEligibleJob_;
  bool transcriptHasGap_ = false;
  bool observedInputGap_ = false;

  // capture session and lease
  std::shared_ptr<const nlohmann::json> sessionInfo_;
  std::optional<CaptureLease> lease_;
  std::uint64_t originNS_ = 0;
  std::optional<PendingCaptureControl> pendingCaptureControl_;
  bool pendingResumeConfirmed_ = false;
  bool captureInputUnconfirmed_ = false;
  bool awaitingStopControlResponse_ = false;
  // What the heartbeat may see and do of this coordinator.
  class HeartbeatHost;
  std::unique_ptr<HeartbeatHost> heartbeatHost_;
  std::unique_ptr<LeaseHeartbeat> heartbeat_;

  // transcript pages
  // The panel's transcript block, written out once for each revision of
  // the shown rows, is kept with the revision it was written at.
  mutable std::optional<std::pair<std::uint64_t, RecordingPanelBlock>> transcriptBlock_;
  // The other blocks last shown, by state key: a block whose text has not
  // changed since is not parsed again.
  mutable std::map<std::string, RecordingPanelBlock> shownBlocks_;
  // The block `value` shows under `key`, parsed again only when its text
  // differs from the one last shown there.
  const RecordingPanelBlock& shownBlock(const std::string& key, const nlohmann::json& value) const;
  bool handleTranscriptCommand(const std::string& action, const nlohmann::json& payload);
  // A recording is being started, stopped or finalized.
  bool recordingInTransition() const;
  Task<void> firstTranscriptPageTask(std::int64_t e);
  Task<nlohmann::json> correctionCall(nlohmann::json body, std::string key,
                                      std::function<void()> guard);
  // What the transcript correction may see and do of this coordinator.
  class CorrectionHost;
  std::unique_ptr<CorrectionHost> correctionHost_;
  std::unique_ptr<TranscriptCorrectionCoordinator> transcriptAuthoring_;
  // What the template side sees of this coordinator; before summary_, which
  // holds the template side, so that it outlives it.
  class TemplatesHost;
  std::unique_ptr<TemplatesHost> templatesHost_;
  std::unique_ptr<NativeAudioFlowCoordinatorSummaryState> summary_;
  std::unique_ptr<NativeAudioFlowCoordinatorStreamState> stream_;
  const std::optional<std::filesystem::path> spoolRoot_;
  const std::function<std::shared_ptr<AudioSpoolKeyStore>()> spoolKeys_;
  std::unique_ptr<NativeAudioFlowCoordinatorRetentionState> retention_;
  // What the uploader of stored chunks may see and do of this coordinator.
  class UploaderHost;
  std::unique_ptr<UploaderHost> uploaderHost_;
  std::unique_ptr<RetainedChunkUploader> uploader_;

  // Capture resilience: acquiring the sources, input recovery, sleep and
  // wake and re-admission in a new capture session.
  // The one way the capture driver is started for the recording's sources;
  // `duringInputRecovery` admits it while a recovery record is held.
  Task<void> acquire(std::int64_t e, bool duringInputRecovery = false);
  void captureStopped(const AudioCaptureFailure& failure, std::int64_t e,
                      std::optional<crypto::UUID> run, crypto::UUID attempt);
  bool captureCallbackCurrent(std::int64_t e, const std::optional<crypto::UUID>& run,
                              const crypto::UUID& attempt, bool requireCurrent) const;
  // Audio was lost or given up: the recording's input is unconfirmed and,
  // where the transcript shows, the transcript has a gap.
  void markInputGap();
  void adoptRecordingReadmission(const nlohmann::json& reply, const RecordingReservation& draft,
                                 std::optional<crypto::UUID> localEpoch);
  void stopDuringReadmission(std::int64_t e);
  Task<void> reloadTranscriptAfterStop(std::int64_t e);
  Task<void> closeOutSession(std::string sid, std::int64_t e, std::optional<crypto::UUID> run);
  // Routes an END that arrives while the recording is being recovered,
  // parked or re-admitted; true when it was taken here.
  bool handleResilienceEnd(const std::string& action, bool stopWithoutSummary);
  // What the recovery of the capture input may see and do of this
  // coordinator.
  class InputRecoveryHost;
  std::unique_ptr<InputRecoveryHost> inputRecoveryHost_;
  std::unique_ptr<CaptureInputRecovery> inputRecovery_;
  // What the resumption after the machine's sleep may see and do of this
  // coordinator.
  class WakeHost;
  std::unique_ptr<WakeHost> wakeHost_;
  std::unique_ptr<SleepWakeResumption> wake_;
  // What the re-admission in a new capture session may see and do of this
  // coordinator.
  class ReadmissionHost;
  std::unique_ptr<ReadmissionHost> readmissionHost_;
  std::unique_ptr<CaptureSessionReadmission> readmission_;

 public:
  // --- Playback -----------------------------------------------------------------
  // The panel state's "transcriptPlayback" slot.
  nlohmann::json playbackProjection() const;
  // A recording is being set up, runs or is being closed.
  bool playbackRecordingBlocked() const;
  // The check code of any playback error (one of the 17 playback codes).
  static std::string playbackFailureCode(const std::exception_ptr& error);
  // The user line of a failed transcript playback at `stage`.
  static std::string seekFailureMessage(const std::exception_ptr& error, const std::string& stage);
  // Reloads the meeting's recorded assets; errors reach the caller and
  // leave the previous rows.
  Task<void> refreshAssets(std::int64_t e);
  // "PLAY": plays one listed, playable asset from its beginning.
  void play(const nlohmann::json& payload, std::int64_t e);
  // "PLAY_TRANSCRIPT": plays the recording from a final utterance on.
  void playTranscript(const nlohmann::json& payload, std::int64_t e);
  const RecordingPlaybackState& playbackForTesting() const;

 private:
  // What the playback may see and do of this coordinator.
  class PlaybackHost;
  std::unique_ptr<PlaybackHost> playbackHost_;
  std::unique_ptr<RecordingPlayback> playback_;
  // What the transcript pages may see and do of this coordinator.
  class PagesHost;
  std::unique_ptr<PagesHost> pagesHost_;
  std::unique_ptr<TranscriptPages> pages_;
  // What the recovery of unsent audio may see and do of this coordinator.
  class RecoveryHost;
  std::unique_ptr<RecoveryHost> recoveryHost_;
  std::unique_ptr<UnsentAudioRecovery> recovery_;
  // What the spool of a RETAIN recording may see and do of this coordinator.
  class SpoolHost;
  std::unique_ptr<SpoolHost> spoolHost_;
  std::unique_ptr<RecordingSpool> spool_;
  // What local retention may see and do of this coordinator.
  class RetentionHost;
  std::unique_ptr<RetentionHost> localRetentionHost_;
  std::unique_ptr<LocalRetention> localRetention_;
  // What the drain of the live stream may see and do of this coordinator.
  class DrainHost;
  std::unique_ptr<DrainHost> drainHost_;
  std::unique_ptr<LiveStreamDrain> drain_;
  // What the drain before a pause or an end may see and do of this
  // coordinator.
  class StopHost;
  std::unique_ptr<StopHost> stopHost_;
  std::unique_ptr<StopDrain> stopDrain_;
  // What the exchange of a pause, a resume or an end with the service may
  // see and do of this coordinator.
  class ExchangeHost;
  std::unique_ptr<ExchangeHost> exchangeHost_;
  std::unique_ptr<ControlExchange> exchange_;
  // What the reconnect of the live stream may see and do of this
  // coordinator.
  class ReconnectHost;
  std::unique_ptr<ReconnectHost> reconnectHost_;
  std::unique_ptr<StreamReconnect> reconnect_;
  // What the retry of capture session calls may see and do of this
  // coordinator.
  class RetryHost;
  std::unique_ptr<RetryHost> retryHost_;
  std::unique_ptr<TransientSessionRetry> retry_;
  // What following a summary job may see and do of this coordinator.
  class ObservationHost;
  std::unique_ptr<ObservationHost> observationHost_;
  std::unique_ptr<SummaryJobObservation> jobs_;
  // What the request of a summary job from the panel may see and do of this
  // coordinator.
  class JobRequestHost;
  std::unique_ptr<JobRequestHost> jobRequestHost_;
  std::unique_ptr<SummaryJobRequest> jobRequest_;
  // What writing a summary into the note may see and do of this
  // coordinator.
  class ApplyHost;
  std::unique_ptr<ApplyHost> applyHost_;
  std::unique_ptr<SummaryApply> summaryApply_;
  // What the choice of the summary model may see and do of this
  // coordinator.
  class ModelsHost;
  std::unique_ptr<ModelsHost> modelsHost_;
  std::unique_ptr<SummaryModelChoice> models_;
  // What following the end's summary decision may see and do of this
  // coordinator.
  class DispatchHost;
  std::unique_ptr<DispatchHost> dispatchHost_;
  std::unique_ptr<EndSummaryDispatch> endDispatch_;

  TaskScope scope_;
};

}  // namespace norvale
