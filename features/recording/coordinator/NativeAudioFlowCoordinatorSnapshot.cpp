/*
 * Turns the coordinator's state into the snapshots shown by the panel and the recording controls.
 * panelSnapshot gathers the full panel and recordingControls the smaller set of buttons, status
 * and time; both build on the same helpers for elapsed time and status text. Status text starts in
 * visibleRecordingStatus and then passes through withGapNotice, which may replace a neutral
 * message. Building a snapshot changes no recording state, only the caches shownBlocks_ and
 * transcriptBlock_, which let unchanged blocks be reused.
 */
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json/CanonicalJSON.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/CaptureInputRecovery.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/coordinator/RecordingNoteHost.h"
#include "features/recording/coordinator/RecordingPlayback.h"
#include "features/recording/coordinator/SummaryApply.h"
#include "features/recording/coordinator/SummaryModelChoice.h"
#include "features/recording/coordinator/TranscriptPages.h"
#include "features/recording/transcripts/TranscriptCorrectionCoordinator.h"
#include "features/summaries/rules/SummaryGenerationSlot.h"
#include "features/summaries/rules/SummaryPanelFacts.h"
#include "features/summaries/templates-editor/PanelTemplateEditing.h"

namespace norvale {

namespace {

using json = nlohmann::json;

std::string wireName(AudioSource source) {
  return source == AudioSource::microphone ? "MIC" : "SYSTEM";
}

using recording_flow::oneOf;

}  // namespace

// A missing host, a missing block or a "saving" value that is not a boolean counts as not saving.
// While this is true, both snapshots refuse a new recording.
bool NativeAudioFlowCoordinator::savingTranscriptLanguage() const {
  if (!noteHost_) return false;
  const std::optional<json> block = noteHost_->transcriptLanguageBlock();
  if (!block || !block->is_object()) return false;
  const auto saving = block->find("saving");
  return saving != block->end() && saving->is_boolean() && saving->get<bool>();
}

std::int64_t NativeAudioFlowCoordinator::elapsedSeconds() const {
  if (!startedAt_) return 0;
  // A stop time wins over a pause time, and a pause time over the current time, so the count
  // stands still while paused. Started at 100 with 20 seconds of earlier pauses, a reading at
  // 165.7 gives 45.7 and is shown as 45.
  const double end = stoppedAt_ ? *stoppedAt_ : pausedAt_ ? *pausedAt_ : nowDate_();
  const double elapsed = std::trunc(end - *startedAt_ - pausedDuration_);
  // Written as a negated comparison so that NaN gives 0 as well, along with negative spans from a
  // clock that was set back.
  if (!(elapsed >= 1)) return 0;
  // The cap, 2^53 - 1, keeps the cast within the range of int64 even for an infinite span.
  return static_cast<std::int64_t>(std::min(elapsed, 9007199254740991.0));
}

std::string NativeAudioFlowCoordinator::visibleCaptureState() const {
  // An input recovery outranks the state itself. Otherwise a network wait during which capture_
  // still has an epoch is shown as RECORDING, because sound is still being captured. panelSnapshot
  // reads state() instead, so the two can differ at the same moment.
  if (inputRecovery_->pending()) return "NETWORK_WAIT";
  if (state_ == CaptureFlowState::networkWait && capture_.epoch()) return "RECORDING";
  return state();
}

std::string NativeAudioFlowCoordinator::visibleRecordingStatus() const {
  const bool live =
      state_ == CaptureFlowState::recording || state_ == CaptureFlowState::networkWait;
  // The case of both sources missing has to come first: the message for missing app audio alone
  // says that the microphone is still recording, which would be untrue here.
  if (liveSystemUnavailable_ && live && liveMicUnavailable_) {
    return "アプリ音声とマイク音声が途切れています。マイクの接続を確認するか、使用するマイクを選び"
           "直"
           "してください。";
  }
  if (liveSystemUnavailable_ && live) {
    return "アプリ音声を取得できません。マイクの録音は続いています。接続が戻りしだいアプリ音声を再"
           "取"
           "得します。（確認コード: recording.systemCaptureFailed）";
  }
  if (liveMicUnavailable_ && live) {
    return "マイク音声が途切れています。接続を確認するか、使用するマイクを選び直してください。（確"
           "認コ"
           "ード: recording.deviceUnavailable）";
  }
  const NativeAudioFlowCoordinatorRetentionState& retention = *retention_;
  // A deferred upload and audio the device could not keep have notices of
  // their own in place of the delay notice.
  if (stream_->showRecoveryDelay && state_ == CaptureFlowState::networkWait &&
      !retention.uploadDeferred && !retention.localRetentionUnavailable) {
    return "文字起こしが遅れています。録音は継続しています。";
  }
  return status_;
}

// Gives the running time together with the wait until the shown second changes, so a caller can
// wake up just then. It is empty when no recording is running, which includes a paused one unless
// an input recovery is pending.
std::optional<NativeAudioFlowCoordinator::RunningClock>
NativeAudioFlowCoordinator::runningRecordingClock() const {
  if (!active()) return std::nullopt;
  // A recovery of the input keeps the recording running: its clock goes on.
  const bool recovering = inputRecovery_->pending();
  if (state_ != CaptureFlowState::recording && state_ != CaptureFlowState::networkWait &&
      !recovering)
    return std::nullopt;
  RunningClock clock{epoch_, recovering ? CaptureFlowState::networkWait : state_, elapsedSeconds()};
  // A clock that is stopped or paused has no next second, so nextSecondInNS keeps its default
  // value.
  if (startedAt_ && !stoppedAt_ && !pausedAt_) {
    const double running = nowDate_() - *startedAt_ - pausedDuration_;
    // At 12.3 seconds the next change is at 13, which is 0.7 seconds or 700000000 ns away. Below
    // one second the target is 1, because elapsedSeconds shows 0 until then. The clamp keeps a
    // clock that was set back from asking for more than one second, and the lower bound of 1 ns
    // below keeps the wait from being zero.
    const double next = running < 1 ? 1 : std::floor(running) + 1;
    const double until = std::clamp(next - running, 0.0, 1.0);
    clock.nextSecondInNS = std::max<std::int64_t>(1, std::llround(until * 1e9));
  }
  return clock;
}

// Returns the stored block when the canonical text is unchanged and builds a new one only when it
// differs. Each kind of content needs its own key, as two sharing one would replace each other on
// every snapshot. The reference points into the cache and a later call with the same key can
// overwrite it, so callers copy it at once.
const RecordingPanelBlock& NativeAudioFlowCoordinator::shownBlock(const std::string& key,
                                                                  const json& value) const {
  std::string text = canonicalJSONData(value);
  auto found = shownBlocks_.find(key);
  if (found != shownBlocks_.end() && found->second.text() == text) return found->second;
  return shownBlocks_.insert_or_assign(key, RecordingPanelBlock::of(value)).first->second;
}

RecordingPanelSnapshot NativeAudioFlowCoordinator::panelSnapshot() const {
  const bool isActive = active();
  // Without stored preferences the panel is filled from the unconfigured set.
  const CapturePreferences preferences =
      admission_->capturePreferences().value_or(CapturePreferences::unconfigured());
  const bool saving = savingTranscriptLanguage();
  RecordingPanelSnapshot s;
  s.epoch = epoch_;
  s.active = isActive;
  // A summary being applied, a stored intent to apply one or a job still marked in endEligibleJob_
  // holds back a new recording through canCapture.
  const bool summaryWriteUnsettled =
      summaryApply_->active() || summaryApply_->intentStored() || endEligibleJob_.has_value();
  // canCapture answers whether a recording could start now, so it also needs no open session, no
  // running work and no language being saved. canRetain below tells only whether audio could be
  // kept, and is not affected by those.
  s.canCapture = isActive && !saving && readiness_ && readiness_->canRecord() && !busy_ &&
                 !sessionInfo_ && !summaryWriteUnsettled;
  s.canRetain = isActive && readiness_ && readiness_->canRetain();
  if (isActive) {
    s.captureUnavailableReason =
        !readiness_ ? "録音の利用条件を確認しています。" : readiness_->message();
  }
  s.canSummarize = isActive && summaryInputsReady() && !busy_;
  s.canResume = isActive && !busy_ && (state_ == CaptureFlowState::paused || canResumePending());
  // A recovery in progress shows as waiting for the network, whatever its
  // own state.
  s.captureState = inputRecovery_->pending() ? std::string("NETWORK_WAIT") : state();
  s.busy = busy_;
  // The panel's footer is where the recording's status is seen, so it
  // carries the gap notice too.
  s.status = withGapNotice(visibleRecordingStatus());
  if (isActive) s.loadRetry = loadRetry_;
  s.elapsedSeconds = elapsedSeconds();
  s.transcriptHasGap =
      isActive && access_.transcript && (transcriptHasGap_ || stream_->directSttHasGap);
  // Rows, paging state and partial text are filled in only for an active panel with transcript
  // access; otherwise these fields keep their defaults.
  if (isActive && access_.transcript) {
    s.transcriptHasMore = pages_->laterAvailable();
    s.transcriptCanBack = pages_->earlierAvailable();
    s.transcriptLoading = pages_->loading();
    s.transcriptLoadError = pages_->loadError();
    s.transcriptLoadDirection = pages_->loadDirection();
    // Published once a second while recording, and the rows change far less.
    if (!transcriptBlock_ || transcriptBlock_->first != pages_->rowsRevision())
      transcriptBlock_.emplace(pages_->rowsRevision(),
                               RecordingPanelBlock::of(json(pages_->rows())));
    s.blocks.insert_or_assign("transcript", transcriptBlock_->second);
    s.partialText = stream_->partial;
    if (transcriptAuthoring_)
      s.blocks.insert_or_assign(
          "transcriptAuthoring",
          shownBlock("transcriptAuthoring",
                     transcriptAuthoring_->projection(transcriptAuthoring_->draft())));
  }
  s.summaryState = std::string(wireName(summaryState_));
  if (isActive) {
    if (access_.playback)
      s.blocks.insert_or_assign("assets", shownBlock("assets", json(playback_->state().assets)));
    s.playingAssetId = playback_->state().playingID;
    if (access_.transcript)
      s.blocks.insert_or_assign("transcriptPlayback",
                                shownBlock("transcriptPlayback", playbackProjection()));
  }
  if (isActive && access_.raw && access_.transcript) {
    nlohmann::json models = nlohmann::json::array();
    for (const auto& model : models_->models()) models.push_back(model.wire());
    s.blocks.insert_or_assign("models", shownBlock("models", models));
    s.selectedModelId = models_->selected();
  }
  // The template catalogue is the note's, not the transcript's: every active
  // panel lists it once it is read.
  if (isActive && summary_->templates)
    s.blocks.insert_or_assign("templates",
                              shownBlock("templates", summary_->templates->snapshot()));
  if (isActive && access_.raw && access_.transcript && summary_->candidate) {
    SummaryPanelFacts facts;
    // The lambda holds its own copy of the admission_ handle, so it does not reach back into the
    // coordinator, and canApply is read when the projection asks for it.
    facts.canApply = [admission = admission_] { return admission->canApply(); };
    facts.pendingCaptureControl = pendingCaptureControl_.has_value();
    s.blocks.insert_or_assign("candidate",
                              shownBlock("candidate", SummaryGenerationSlot::candidateProjection(
                                                          *summary_->candidate, facts)));
  }
  if (isActive) {
    for (AudioSource source : preferences.sources) s.preferredSources.push_back(wireName(source));
    s.preferredRetention = preferences.policy;
    if (lockedRetention_) s.lockedRetention = std::string(rawValue(*lockedRetention_));
  }
  if (policy_) s.retention = std::string(rawValue(*policy_));
  // Incomplete local storage matters only under the retain policy; under another policy the flag
  // stays false.
  s.retentionIncomplete =
      isActive && policy_ == AudioRetentionPolicy::retain && retention_->localRetentionUnavailable;
  if (isActive && !retention_->recoveries.empty()) {
    s.blocks.insert_or_assign("recoveries", shownBlock("recoveries", json(retention_->recoveries)));
  }
  for (AudioSource source : sources_) s.sources.push_back(wireName(source));
  // Sorted so that MIC comes before SYSTEM whatever order sources_ yields, and equal sets of
  // sources give equal snapshots.
  std::sort(s.sources.begin(), s.sources.end());
  if (microphoneInputSnapshot && isActive) {
    s.blocks.insert_or_assign("microphoneInput",
                              shownBlock("microphoneInput", microphoneInputSnapshot()));
  }
  // A session record alone does not make the session live: the state must also lie between
  // starting and finalizing. The flag picks which language block an active panel gets, the
  // stream's during a live session and the note's otherwise, so the two are not sent together.
  const bool liveSession =
      sessionInfo_ && stateIn(state_, {CaptureFlowState::starting, CaptureFlowState::recording,
                                       CaptureFlowState::networkWait, CaptureFlowState::paused,
                                       CaptureFlowState::stopping, CaptureFlowState::finalizing});
  if (isActive && access_.transcript && liveSession) {
    s.blocks.insert_or_assign(
        "activeTranscriptLanguage",
        shownBlock("activeTranscriptLanguage",
                   stream_->liveTranscriptLanguage.projection(state_ == CaptureFlowState::paused)));
  }
  if (isActive && !liveSession) {
    if (noteHost_) {
      if (const std::optional<json> block = noteHost_->transcriptLanguageBlock()) {
        s.blocks.insert_or_assign("transcriptLanguage", shownBlock("transcriptLanguage", *block));
      }
    }
  }
  if (const std::shared_ptr<PanelTemplateEditing>& editing = summary_->templateEditing) {
    const json projection = editing->projection();
    if (projection.is_object()) {
      for (const auto& [key, value] : projection.items()) {
        // An inactive panel still receives each key, but with its content withheld: the draft
        // inventory becomes an empty array and the rest become null. These blocks are written
        // last, so an editor key equal to an earlier one would replace that block.
        const json shown = isActive                          ? value
                           : key == "templateDraftInventory" ? json::array()
                                                             : json(nullptr);
        s.blocks.insert_or_assign(key, shownBlock(key, shown));
      }
    }
    // Must stay after s.status is set above: a message from the template editor takes the place of
    // the recording status, gap notice included.
    if (isActive && !editing->status().empty()) s.status = editing->status();
  }
  return s;
}

json NativeAudioFlowCoordinator::snapshot() const {
  return panelSnapshot().json();
}

// Reports a network wait as it is, without the RECORDING reading that visibleCaptureState gives
// while capture continues.
json NativeAudioFlowCoordinator::captureFacts() const {
  return {{"captureState", inputRecovery_->pending() ? std::string("NETWORK_WAIT") : state()},
          {"active", active()}};
}

json NativeAudioFlowCoordinator::recordingSnapshot() const {
  return recordingControls().json();
}

std::string NativeAudioFlowCoordinator::recordingStatusLine() const {
  std::string status = visibleRecordingStatus();
  if (!active()) return status;
  // While recording, the storage notice replaces the whole line, and since its text is not in
  // withGapNotice's list of neutral messages, it is kept over a gap notice.
  const bool keepsLess = retention_->localRetentionUnavailable;
  if (keepsLess &&
      (state_ == CaptureFlowState::recording || state_ == CaptureFlowState::networkWait))
    status = "録音は継続しています。端末への音声保存は一部未完了です。";
  status = withGapNotice(std::move(status));
  // The suffix is added after withGapNotice because that method compares whole strings: with the
  // suffix already attached, a neutral status would no longer match and the gap would go untold.
  if (keepsLess && stateIn(state_, {CaptureFlowState::completed, CaptureFlowState::paused,
                                    CaptureFlowState::ended}))
    status += " 端末への音声保存は一部未完了です。";
  return status;
}

std::string NativeAudioFlowCoordinator::withGapNotice(std::string status) const {
  if (!active()) return status;
  // Only neutral messages may give way to the gap notice; an error or a more specific message
  // stays. The comparison is by exact text, so rewording one of these messages where it is set,
  // without changing it here, would keep the notice from appearing over it.
  const bool replaceable =
      status.empty() || status == "収録は開始していません。" || status == "収録中です。" ||
      status == "収録を再開しました。" ||
      (sessionMicrophoneReason_ && status == recordingStatus(*sessionMicrophoneReason_));
  // A gap of either path (audio the relay never got, audio the direct
  // speech-to-text gave up) is told while the recording goes on.
  const bool gap = transcriptHasGap_ || stream_->directSttHasGap;
  if (access_.transcript && replaceable && gap) {
    // The notice about a recovered input is used only while the flow is shown as RECORDING; in
    // other states the general wording takes over.
    status = visibleCaptureState() == "RECORDING" && stream_->recoveredInputGapNotice
                 ? *stream_->recoveredInputGapNotice
                 : std::string("文字起こしに欠落の可能性があります。");
  }
  return status;
}

RecordingControlsSnapshot NativeAudioFlowCoordinator::recordingControls() const {
  const bool isActive = active();
  RecordingControlsSnapshot s;
  // Read with the shell's facts at every coordinator update: parsed again
  // only when the footer changes.
  s.notes = shownBlock("recordingNotesFooter", recordingNotesFooterSnapshot().wire());
  s.captureState = visibleCaptureState();
  s.busy = busy_;
  s.status = recordingStatusLine();
  s.elapsedSeconds = elapsedSeconds();
  // A start is offered only from a state of rest: idle, error, ended or completed. A session
  // record left in place blocks it even then.
  s.canStart = isActive && !savingTranscriptLanguage() && !busy_ && !sessionInfo_ &&
               stateIn(state_, {CaptureFlowState::idle, CaptureFlowState::error,
                                CaptureFlowState::ended, CaptureFlowState::completed});
  s.canPause = isActive && !busy_ &&
               stateIn(state_, {CaptureFlowState::recording, CaptureFlowState::networkWait});
  s.canResume = isActive && !busy_ && (state_ == CaptureFlowState::paused || canResumePending());
  // A stop during an input recovery is taken and carried out once the
  // sources are back.
  s.canEnd =
      isActive && (stateIn(state_, {CaptureFlowState::requestingPermission,
                                    CaptureFlowState::starting, CaptureFlowState::recording,
                                    CaptureFlowState::networkWait, CaptureFlowState::paused}) ||
                   inputRecovery_->pending());
  return s;
}

}  // namespace norvale
