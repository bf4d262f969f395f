/*
 * Decides when recorded audio may play, ends playback, and turns a playback error into a code and
 * a message. It all works on the one state behind playback_: haltPlayback clears it, and the
 * failure paths stop first and then write the FAILED fields back, so one failure makes two
 * publications. Errors that arrive late are dropped by comparing the epoch, the operation and, for
 * assets, the asset ID. playbackProjection is the read side, built from that state on each call.
 */
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorPlaybackState.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "features/session/playback/TranscriptPlaybackSelection.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using CaptureKind = AudioCaptureFailure::Kind;
using PlaybackKind = TranscriptPlaybackFailure::Kind;

constexpr const char* kSeekStartStage = "開始条件の確認";

// Covers a capture from the permission request to its stopping, network waits included, so
// playback stays blocked until the state leaves this set.
bool blockingState(CaptureFlowState state) {
  return stateIn(state, {CaptureFlowState::requestingPermission, CaptureFlowState::starting,
                         CaptureFlowState::recording, CaptureFlowState::networkWait,
                         CaptureFlowState::finalizing, CaptureFlowState::stopping});
}

// The asset-mode sentence of a failed playback, by its error.
std::string assetFailureText(const std::exception_ptr& error) {
  if (RecordingDiagnostics::authorizationDenial(error)) {
    return "この音声を再生する権限または保存期間を確認できませんでした。状態を更新して、再生できる"
           "音"
           "声を選び直してください。";
  }
  // The kind is empty for an error that is no capture failure; an empty optional equals neither
  // kind below, so such errors get the general sentence.
  const std::optional<CaptureKind> kind = AudioCaptureFailure::kindOf(error);
  if (kind == CaptureKind::invalidPCM)
    return "音声の形式を確認できなかったため、再生を停止しました。状態を更新して再試行してくださ"
           "い。";
  if (kind == CaptureKind::deviceUnavailable)
    return "音声の出力先を利用できないため、再生を停止しました。システム設定の出力機器を確認して"
           "再試行してください。";
  return "音声の読み込みまたは再生に失敗しました。接続と出力機器を確認して、再生をやり直してくださ"
         "い。";
}

std::string httpSuffix(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<HTTPFailure>(error))
    return failure->safePresentationSuffix();
  return "";
}

}  // namespace

bool NativeAudioFlowCoordinator::playbackRecordingBlocked() const {
  return blockingState(state_);
}

// With checkBusy a busy coordinator refuses, which canSeek needs. stopStaleTranscriptPlayback
// passes false, so that other work does not end a playback already under way.
bool NativeAudioFlowCoordinator::playbackAllowed(bool checkBusy) const {
  return valid_ && canAct_() && access_.transcript && access_.playback && !(checkBusy && busy_) &&
         !transcriptDraftOpen() && !pendingCaptureControl_ && !playbackRecordingBlocked();
}

bool NativeAudioFlowCoordinator::playbackRowMatches(
    const TranscriptPlaybackSelection& selection) const {
  for (const json& row : transcript_) {
    if (selection.matches(row, transcriptPlaybackRevision_)) return true;
  }
  return false;
}

void NativeAudioFlowCoordinator::haltPlayback() {
  NativeAudioFlowCoordinatorPlaybackState& p = *playback_;
  // The operation goes first: a step of the old playback that still runs then fails the operation
  // check in playbackFence or playbackFailed and cannot write into the cleared state. The asset
  // rows are not touched, as they outlast a single playback.
  p.operation.reset();
  if (p.playTask) p.playTask->cancel();
  p.playTask.reset();
  p.selection.reset();
  p.assetID.reset();
  p.phase = "IDLE";
  p.mode.reset();
  p.code.reset();
  p.message.clear();
  if (p.player) p.player->stop();
  p.player.reset();
  p.playingID.reset();
}

bool NativeAudioFlowCoordinator::playbackShown() const {
  // A failed playback has no operation but keeps the phase FAILED, so it still counts as shown.
  return playback_->operation.has_value() || playback_->phase != "IDLE";
}

void NativeAudioFlowCoordinator::stopPlayback() {
  haltPlayback();
  publish();
}

bool NativeAudioFlowCoordinator::stopStaleTranscriptPlayback() {
  const NativeAudioFlowCoordinatorPlaybackState& p = *playback_;
  // Only a running playback with a selection can go stale. A failed one keeps its selection
  // without an operation, so its message stays.
  if (!p.selection || !p.operation) return false;
  if (playbackAllowed(false) && playbackRowMatches(*p.selection)) return false;
  stopPlayback();
  return true;
}

json NativeAudioFlowCoordinator::playbackProjection() const {
  const NativeAudioFlowCoordinatorPlaybackState& p = *playback_;
  // canStop follows the operation and not the phase, so a FAILED slot cannot be stopped. canSeek
  // also needs a revision above 0.
  return {{"schemaVersion", 1},
          {"revision", transcriptPlaybackRevision_},
          {"canSeek", playbackAllowed(true) && transcriptPlaybackRevision_ > 0},
          {"phase", p.phase},
          {"mode", p.mode ? json(*p.mode) : json(nullptr)},
          {"selection", p.selection ? p.selection->wire() : json(nullptr)},
          {"canStop", p.operation.has_value()},
          {"message", p.message},
          {"errorCode", p.code ? json(*p.code) : json(nullptr)}};
}

std::string NativeAudioFlowCoordinator::playbackFailureCode(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<TranscriptPlaybackFailure>(error))
    return std::string(failure->code());
  // An HTTP failure stays in this branch even if its code is unknown to the playback codes, and
  // then falls to the last line. AUDIO_FORBIDDEN is returned as it is, while INTERNAL from a 500
  // reply becomes PLAYBACK_FAILED.
  if (const auto* failure = exceptionAs<HTTPFailure>(error)) {
    if (failure->safeCode() && TranscriptPlaybackFailure::fromRawValue(*failure->safeCode()))
      return *failure->safeCode();
  } else if (const std::optional<CaptureKind> kind = AudioCaptureFailure::kindOf(error)) {
    if (*kind == CaptureKind::invalidPCM) return "PLAYBACK_RESPONSE_INVALID";
    if (*kind == CaptureKind::deviceUnavailable) return "PLAYBACK_OUTPUT_UNAVAILABLE";
  } else if (exceptionIs<TransportError>(error)) {
    return "PLAYBACK_NETWORK_UNAVAILABLE";
  }
  return "PLAYBACK_FAILED";
}

std::string NativeAudioFlowCoordinator::seekFailureMessage(const std::exception_ptr& error,
                                                           const std::string& stage) {
  const std::string code = playbackFailureCode(error);
  const auto failure = TranscriptPlaybackFailure::fromRawValue(code);
  // The text stays empty if the code has no failure of its own. The parts join as "時刻からの再生・",
  // stage, text, code and HTTP suffix; a 500 reply with INTERNAL ends in "（確認コード:
  // PLAYBACK_FAILED）（HTTP 500）".
  const std::string text = failure ? std::string(failure->message()) : std::string();
  return "時刻からの再生・" + stage + ": " + text + "（確認コード: " + code + "）" +
         httpSuffix(error);
}

void NativeAudioFlowCoordinator::seekRejected(std::exception_ptr error,
                                              const TranscriptPlaybackSelection& selection) {
  // Clears playback_->selection, so the selection passed in must not be a reference to that field.
  // The failed selection is put back afterwards to show which row was refused.
  stopPlayback();
  NativeAudioFlowCoordinatorPlaybackState& p = *playback_;
  p.selection = selection;
  p.mode = "TRANSCRIPT";
  p.phase = "FAILED";
  p.code = playbackFailureCode(error);
  p.message = seekFailureMessage(error, kSeekStartStage);
  publish();
}

void NativeAudioFlowCoordinator::recordSeekFailure(std::exception_ptr error, std::int64_t e,
                                                   crypto::UUID operation,
                                                   const TranscriptPlaybackSelection& selection,
                                                   const std::string& stage) {
  // A failure of a playback that was stopped or replaced is dropped here, since its operation is
  // no longer the current one.
  if (!valid_ || epoch_ != e || playback_->operation != operation) return;
  // Once the admission has ended the whole coordinator is invalidated, and no failure is shown.
  if (!canAct_()) {
    invalidate();
    return;
  }
  stopPlayback();
  NativeAudioFlowCoordinatorPlaybackState& p = *playback_;
  p.selection = selection;
  p.mode = "TRANSCRIPT";
  p.phase = "FAILED";
  p.code = playbackFailureCode(error);
  p.message = seekFailureMessage(error, stage);
  publish();
}

void NativeAudioFlowCoordinator::playbackFence(std::int64_t e, const crypto::UUID& operation,
                                               const std::string& asset,
                                               const CancellationToken& cancellation) const {
  // The checks differ in what they throw: a lost epoch or a cancelled token is a capture failure
  // of kind staleEpoch, while a playback that was merely replaced ends as a CancellationError.
  if (!current(e) || cancellation.isCancelled()) throw AudioCaptureFailure(CaptureKind::staleEpoch);
  if (playback_->operation != operation) throw CancellationError();
  if (playback_->assetID != asset) throw CancellationError();
}

void NativeAudioFlowCoordinator::playbackFailed(std::exception_ptr error, std::int64_t e,
                                                crypto::UUID operation, const std::string& asset,
                                                const std::string& stage) {
  NativeAudioFlowCoordinatorPlaybackState& p = *playback_;
  if (!valid_ || epoch_ != e || p.operation != operation || p.assetID != asset) return;
  if (!canAct_()) {
    invalidate();
    return;
  }
  // Copied out before stopPlayback, which clears both. The asset argument is still used after the
  // stop too, so it must not refer to playback_->assetID.
  const std::optional<TranscriptPlaybackSelection> selection = p.selection;
  const std::string mode = p.mode.value_or("ASSET");
  stopPlayback();
  p.selection = selection;
  p.mode = mode;
  p.phase = "FAILED";
  p.code = playbackFailureCode(error);
  if (mode == "TRANSCRIPT") {
    p.message = seekFailureMessage(error, stage);
    publish();
    return;
  }
  // A denial closes the row of this asset so that it is not offered again; a server error such as
  // a 500 leaves canPlay as it was.
  if (RecordingDiagnostics::authorizationDenial(error)) {
    for (json& row : p.assets) {
      const auto id = row.find("id");
      // The type is checked before get_ref, which throws on a value that is not a string.
      if (id != row.end() && id->is_string() && id->get_ref<const std::string&>() == asset)
        row["canPlay"] = false;
    }
  }
  const std::string line = assetFailureText(error) + "（確認コード: " +
                           RecordingDiagnostics::diagnostic(error, FailureStage::playback) +
                           "、段階: " + stage + "）" + httpSuffix(error);
  // An asset failure goes to the status line as well; the transcript branch above leaves status_
  // alone.
  status_ = line;
  p.message = line;
  publish();
}

}  // namespace norvale
