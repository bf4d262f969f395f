/*
 * Ends a recording that is still waiting for re-admission: it drops the run, capture, socket and
 * lease, publishes the completed state, then reloads the transcript in the background.
 */
#include <nlohmann/json.hpp>

#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/CaptureSessionReadmission.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"

namespace norvale {

void NativeAudioFlowCoordinator::stopDuringReadmission(std::int64_t e) {
  // Stopped first, before the run, capture and lease it works with are cleared.
  readmission_->stop(e);
  captureAttempt_.reset();
  captureRun_.reset();
  capture_.invalidate();
  closeSocket();
  lease_.reset();
  setSessionInfo(std::nullopt);
  stoppedAt_ = nowDate_();
  busy_ = false;
  state_ = CaptureFlowState::completed;
  recordingNotesFailed_ = true;
  status_ = "録音を終了しました。接続待ちの区間には文字起こしがありません。";
  publish();
  scope_.spawn(reloadTranscriptAfterStop(e));
}

Task<void> NativeAudioFlowCoordinator::reloadTranscriptAfterStop(std::int64_t e) {
  if (!current(e) || !access_.transcript) co_return;
  std::exception_ptr failure;
  try {
    co_await refreshTranscript(e, true, std::nullopt);
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed reload is logged and nothing more, since the stop has already been published as
  // completed.
  if (failure)
    log::caught(log::Domain::recording, "reloading the transcript after a stop", failure);
}

}  // namespace norvale
