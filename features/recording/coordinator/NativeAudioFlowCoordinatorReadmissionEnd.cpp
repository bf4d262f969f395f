#include <nlohmann/json.hpp>

#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorResilienceState.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/CaptureSessionRecords.h"

namespace norvale {

void NativeAudioFlowCoordinator::endUnusedReadmission(const nlohmann::json& record,
                                                      const std::string& priorID,
                                                      const std::string& device, std::int64_t e) {
  std::optional<CaptureSessionRecords::UnusedSessionEnd> end =
      CaptureSessionRecords::unusedSessionEnd(record, priorID, meetingID_, device);
  if (!end) return;
  scope_.spawn(sendUnusedReadmissionEnd(e, std::move(end->id), std::move(end->body)));
}

Task<void> NativeAudioFlowCoordinator::sendUnusedReadmissionEnd(std::int64_t e, std::string id,
                                                                nlohmann::json body) {
  if (!current(e)) co_return;
  const std::optional<std::string> path = CapturePath::control(id);
  if (!path) co_return;
  std::exception_ptr failure;
  try {
    co_await request(*path, "POST", std::move(body), crypto::UUID::random().lowercaseString(),
                     std::nullopt, e);
  } catch (...) {
    failure = std::current_exception();
  }
  // Not repeated: the session's lease ends it on the service anyway.
  if (failure) log::caught(log::Domain::recording, "ending an unused capture session", failure);
}

void NativeAudioFlowCoordinator::stopDuringReadmission(std::int64_t e) {
  if (resilience_->recordingReadmission && sessionInfo_ && sessionInfo_->is_object()) {
    const auto device = sessionInfo_->find("device_id");
    if (device != sessionInfo_->end() && device->is_string()) {
      endUnusedReadmission(*sessionInfo_, resilience_->recordingReadmission->previousSession,
                           device->get<std::string>(), e);
    }
  }
  cancelRecordingReadmission();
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
  if (failure)
    log::caught(log::Domain::recording, "reloading the transcript after a stop", failure);
}

}  // namespace norvale
