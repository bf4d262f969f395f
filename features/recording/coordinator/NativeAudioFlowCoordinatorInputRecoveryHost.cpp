/*
 * Lets an input recovery drive the coordinator through a host whose methods act on the
 * coordinator's own state through c_. enterRecovery moves the coordinator to stopping and busy,
 * and dropCapture tears down the upload, the capture and the socket. acquire then asks for the
 * sources again, with discardAttempt clearing up after a refused try. restartCapture brings back
 * recording, after which resumed reopens the stream or end finishes the recording.
 */
#include <nlohmann/json.hpp>

#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/CaptureInputRecovery.h"
#include "features/recording/coordinator/CaptureSessionReadmission.h"
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"
#include "features/recording/coordinator/SleepWakeResumption.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

bool NativeAudioFlowCoordinator::inputRecoveryPending() const {
  return inputRecovery_->pending();
}

bool NativeAudioFlowCoordinator::handleResilienceEnd(const std::string& action,
                                                     bool stopWithoutSummary) {
  // The recovery gets the first claim on an END, and true tells the caller that the action is
  // taken care of. A PAUSE is never offered to it.
  if (action == "END" && inputRecovery_->stop(stopWithoutSummary)) return true;
  if ((action == "END" || action == "PAUSE") && readmission_->pending()) {
    stopDuringReadmission(epoch_);
    return true;
  }
  // A parked recording ends as usual; the wake no longer concerns it.
  if (action == "END" && wake_->pending()) wake_->cancel();
  // False leaves the action to the caller: an END that has just cancelled a pending wake still has
  // to run its normal course.
  return false;
}

bool NativeAudioFlowCoordinator::InputRecoveryHost::current(std::int64_t e) const {
  return c_.current(e);
}

void NativeAudioFlowCoordinator::InputRecoveryHost::invalidate() {
  c_.invalidate();
}

std::optional<crypto::UUID> NativeAudioFlowCoordinator::InputRecoveryHost::captureRun() const {
  return c_.captureRun_;
}

void NativeAudioFlowCoordinator::InputRecoveryHost::checkLease() const {
  c_.checkCaptureLease();
}

std::uint64_t NativeAudioFlowCoordinator::InputRecoveryHost::leaseNowNS() const {
  return c_.leaseNowNS_();
}

// An absolute time to compare with leaseNowNS, not a duration. With now at 900 and the deadline at
// 1000, 100 ns remain; both are unsigned, so subtracting once the deadline has passed would wrap
// to a huge wait.
std::uint64_t NativeAudioFlowCoordinator::InputRecoveryHost::leaseDeadlineNS() const {
  return c_.lease_->deadlineNS();
}

std::function<void()> NativeAudioFlowCoordinator::InputRecoveryHost::beginInterruptionWindow(
    std::function<void(AudioCaptureFailure)> interrupted) {
  // The driver may call back after the stream it was opened for is gone.
  return c_.capture_.beginInputRecoveryWindow(
      [interrupted = std::move(interrupted),
       alive = std::weak_ptr<int>(c_.stream_->alive)](AudioCaptureFailure failure) {
        // The token belongs to the stream that was current when the window opened, and being weak
        // it does not keep that stream's token alive.
        if (alive.expired()) return;
        interrupted(std::move(failure));
      });
}

void NativeAudioFlowCoordinator::InputRecoveryHost::enterRecovery() {
  c_.reconnect_->withdraw();
  c_.state_ = CaptureFlowState::stopping;
  c_.busy_ = true;
  c_.stream_->partial.clear();
  c_.stream_->partialPosition.reset();
  c_.markInputGap();
  c_.status_ = "音声入力を復旧しています。";
  // Published last, so that the state, the busy flag, the gap and the status text show up
  // together.
  c_.publish();
}

Task<void> NativeAudioFlowCoordinator::InputRecoveryHost::haltAcquisition() {
  return c_.capture_.haltAcquisition();
}

Task<void> NativeAudioFlowCoordinator::InputRecoveryHost::retainBufferedAudio(
    std::function<void()> check) {
  return c_.localRetention_->retainAllBufferedAudio(std::move(check));
}

bool NativeAudioFlowCoordinator::InputRecoveryHost::framesWaitingForStream() const {
  // Without a socket nothing can drain, so three queued frames still give false and a wait on this
  // ends at once. Otherwise frames count whether they sit in the RAM buffer or in local storage.
  return c_.stream_->socket &&
         (c_.capture_.buffer().queuedCount() >= 1 || c_.localRetention_->storedFramesPending());
}

void NativeAudioFlowCoordinator::InputRecoveryHost::dropCapture() {
  c_.uploader_->stop();
  c_.captureAttempt_.reset();
  c_.capture_.invalidate();
  c_.closeSocket();
  c_.stream_->inFlight = false;
}

Task<void> NativeAudioFlowCoordinator::InputRecoveryHost::acquire(std::int64_t e) {
  return c_.acquire(e, true);
}

// Narrower than dropCapture: the uploader and the socket are left alone, so it can be repeated
// between tries.
void NativeAudioFlowCoordinator::InputRecoveryHost::discardAttempt() {
  c_.captureAttempt_.reset();
  c_.capture_.invalidate();
}

void NativeAudioFlowCoordinator::InputRecoveryHost::restartCapture(std::int64_t e) {
  c_.state_ = CaptureFlowState::recording;
  c_.busy_ = false;
  // Reads captureRun_ at this moment, so the sources must have been acquired before the uploader
  // starts.
  c_.uploader_->begin(e, 0, c_.captureRun_);
}

// Leaves state_ and busy_ untouched, so restartCapture has to come first or the success text would
// be published while still stopping.
void NativeAudioFlowCoordinator::InputRecoveryHost::resumed(std::int64_t e) {
  c_.failureStage_ = FailureStage::recording;
  c_.status_ = "音声入力を復旧しました。途切れた区間がある可能性があります。" +
               c_.localRetention_->spoolStatusSuffix();
  c_.publish();
  c_.reconnect_->begin(e, true);
}

void NativeAudioFlowCoordinator::InputRecoveryHost::end(std::int64_t e, bool stopWithoutSummary) {
  c_.handle(e, "END", nlohmann::json::object(), std::nullopt, {}, stopWithoutSummary);
}

// Changes only the text; the recovery goes on, still stopping and busy.
void NativeAudioFlowCoordinator::InputRecoveryHost::showEnding() {
  c_.status_ = "録音を終了しています。";
  c_.publish();
}

void NativeAudioFlowCoordinator::InputRecoveryHost::fail(std::exception_ptr failure, std::int64_t e,
                                                         std::optional<crypto::UUID> run) {
  // The run is the one the caller names, which may differ from captureRun_ by now.
  c_.fail(std::move(failure), e, std::nullopt, run, true, true);
}

Task<void> NativeAudioFlowCoordinator::InputRecoveryHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

}  // namespace norvale
