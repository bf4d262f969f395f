/*
 * Carries a recording across a sleep of the computer. waitForWake stops the network work, shows a
 * waiting state and observes the wake. resumeAfterWake then spawns wakeResumption, which requests
 * the session record, adopts it, calls acquire, and restarts heartbeat and uploads before it
 * begins a reconnect. Two ids in resilience_ tie the steps together, one for the wait and one for
 * the resumption, and a callback or resumption that finds its id replaced stops there.
 */
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorResilienceState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"
#include "features/recording/coordinator/TransientSessionRetry.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/CaptureSessionRecords.h"
#include "features/recording/rules/LeaseTimeout.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace recording_wake {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

}  // namespace recording_wake

// The record is checked before the lease and session info are taken from it, so a check that
// throws leaves both as they were.
void NativeAudioFlowCoordinator::adoptCurrentLeaseSnapshot(const nlohmann::json& record,
                                                           const std::string& id) {
  checkCaptureLease();
  CaptureSessionRecords::checkLeaseSnapshot(record, id, meetingID_, sessionInfo_.get());
  retainControlLease(record);
  setSessionInfo(record);
}

bool NativeAudioFlowCoordinator::wakeRecoveryPending() const {
  return resilience_->wakeRecoveryID.has_value();
}

// The id goes first, so an observer that still fires finds a mismatch and returns. The observers
// are moved out and the member is set to null before they run, because a moved-from std::function
// has no specified content; a second call then finds nothing to remove.
void NativeAudioFlowCoordinator::cancelWakeRecovery() {
  resilience_->wakeRecoveryID.reset();
  std::function<void()> observers = std::move(resilience_->cancelWakeRecoveryObservers);
  resilience_->cancelWakeRecoveryObservers = nullptr;
  if (observers) observers();
}

// Does nothing for an outdated epoch or another run. A second sleep during a wait also changes
// nothing, so the first id and its observers stay valid.
void NativeAudioFlowCoordinator::waitForWake(std::int64_t e, std::optional<crypto::UUID> run) {
  using Kind = recording_wake::Kind;
  if (!current(e) || captureRun_ != run) return;
  if (resilience_->wakeRecoveryID) return;
  cancelRecordingReadmission();
  const crypto::UUID recoveryID = crypto::UUID::random();
  resilience_->wakeRecoveryID = recoveryID;
  // The network work stops; the capture driver is left as the sleep left it
  // and is replaced after the wake.
  captureAttempt_.reset();
  withdrawReconnect();
  heartbeat_->cancel();
  stream_->inFlight = false;
  heartbeat_->clearRenewal();
  uploader_->stop();
  closeSocket();
  markInputGap();
  stream_->partial.clear();
  stream_->partialPosition.reset();
  state_ = CaptureFlowState::networkWait;
  status_ = "PCがスリープしています。起きたら録音を再開します。";
  // The callbacks may fire after this object is gone, so they test the weak pointer before they
  // touch a member.
  const std::weak_ptr<int> alive = stream_->alive;
  std::function<void()> removeWake = capture_.observeWake([this, alive, e, run, recoveryID] {
    if (alive.expired() || resilience_->wakeRecoveryID != recoveryID) return;
    resumeAfterWake(e, run, recoveryID);
  });
  std::function<void()> closeWindow = capture_.beginInputRecoveryWindow(
      [this, alive, e, run, recoveryID](AudioCaptureFailure failure) {
        if (alive.expired() || resilience_->wakeRecoveryID != recoveryID) return;
        // A repeated will-sleep changes nothing; a switch of user session
        // ends the recording.
        if (failure.kind() != Kind::workspaceSessionInactive) return;
        fail(std::make_exception_ptr(failure), e, std::nullopt, run, true, true);
      });
  resilience_->cancelWakeRecoveryObservers = [removeWake, closeWindow] {
    if (removeWake) removeWake();
    if (closeWindow) closeWindow();
  };
  publish();
}

// Accepts the wake only while the flow still waits for it. A second wake during a running
// resumption finds inputRecovery set and returns.
void NativeAudioFlowCoordinator::resumeAfterWake(std::int64_t e, std::optional<crypto::UUID> run,
                                                 crypto::UUID recoveryID) {
  if (!current(e) || captureRun_ != run) return;
  if (resilience_->wakeRecoveryID != recoveryID) return;
  if (resilience_->inputRecovery) return;
  if (state_ != CaptureFlowState::networkWait) return;
  const crypto::UUID recordID = crypto::UUID::random();
  resilience_->inputRecovery = InputRecovery{recordID, std::nullopt};
  busy_ = true;
  status_ = "スリープから復帰したため、録音を再開しています。";
  publish();
  scope_.spawn(wakeResumption(e, run, recoveryID, recordID));
}

Task<void> NativeAudioFlowCoordinator::wakeResumption(std::int64_t e,
                                                      std::optional<crypto::UUID> run,
                                                      crypto::UUID recoveryID,
                                                      crypto::UUID recordID) {
  using namespace recording_wake;
  const CancellationToken cancellation = co_await currentCancellation();
  // Asked again after each wait, because a cancel or another recovery can come while this
  // coroutine is suspended.
  const auto stillThis = [&] {
    return resilience_->wakeRecoveryID == recoveryID && resilience_->inputRecovery &&
           resilience_->inputRecovery->id == recordID;
  };
  std::exception_ptr failure;
  try {
    fence(e, cancellation);
    const std::string sid = sessionID();
    const std::optional<std::string> path = CapturePath::session(sid);
    if (!path) throw AudioCaptureFailure(Kind::invalidState);
    const json record = co_await retry_->run(e, [this, e, path = *path]() -> Task<json> {
      co_return co_await request(path, "GET", std::nullopt, std::nullopt, std::nullopt, e);
    });
    if (!stillThis() || captureRun_ != run) co_return;
    adoptCurrentLeaseSnapshot(record, sid);
    // A stop can be requested while the request or acquire is pending. Found here, it skips
    // acquire; found after it, it leads to END with the stored value. The optional tells no
    // request apart from a request whose value is false.
    if (!resilience_->inputRecovery->stopWithoutSummary) {
      co_await acquire(e, true);
    }
    if (!stillThis()) co_return;
    const std::optional<bool> stop = resilience_->inputRecovery->stopWithoutSummary;
    cancelWakeRecovery();
    resilience_->inputRecovery.reset();
    state_ = CaptureFlowState::networkWait;
    busy_ = false;
    if (!stop) {
      failureStage_ = FailureStage::recording;
      status_ = "スリープから復帰し、録音を再開しました。";
      heartbeat_->begin(e, captureRun_);
      uploader_->begin(e, 0, captureRun_);
      publish();
      beginReconnect(e, true);
    } else {
      handle(e, "END", json::object(), std::nullopt, {}, *stop);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure of a resumption that was cancelled or replaced is dropped, as it no longer
  // concerns the current recovery.
  if (!failure || !stillThis()) co_return;
  // The lease ran out during the sleep: a discarding recording goes on in a
  // new capture session.
  if (policy_ == "DISCARD" && LeaseTimeout::matches(failure) && lease_ &&
      leaseNowNS_() >= lease_->deadlineNS()) {
    // A stop requested meanwhile is carried over: it is read before the reset destroys its record,
    // and applied once the readmission has begun.
    const std::optional<bool> stop = resilience_->inputRecovery->stopWithoutSummary;
    cancelWakeRecovery();
    resilience_->inputRecovery.reset();
    busy_ = false;
    beginRecordingReadmission(e, std::nullopt);
    if (stop) stopDuringReadmission(e);
    co_return;
  }
  // Other failures end here, among them a lease timeout under another policy or before the
  // deadline has passed.
  fail(failure, e, std::nullopt, run, true, true);
}

}  // namespace norvale
