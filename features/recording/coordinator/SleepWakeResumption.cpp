/*
 * Carries a recording across a sleep by way of two marks: the id of the park in force and the id
 * of the input recovery record. Parking registers the wake and interruption callbacks, the wake
 * opens the record and spawns a task, and that task reads the session, adopts its lease and
 * acquires again. Callbacks and task compare the ids they were given with the current ones before
 * acting, so whatever belongs to a replaced park does nothing.
 */
#include "features/recording/coordinator/SleepWakeResumption.h"

#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "features/recording/coordinator/SleepWakeResumptionHost.h"
#include "features/recording/rules/LeaseTimeout.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

}  // namespace

SleepWakeResumption::SleepWakeResumption(std::optional<InputRecovery>& inputRecovery,
                                         SleepWakeResumptionHost& host, TaskScope& scope)
    : inputRecovery_(inputRecovery), host_(host), scope_(scope) {}

SleepWakeResumption::~SleepWakeResumption() {
  if (removeObservers_) removeObservers_();
}

void SleepWakeResumption::cancel() {
  recoveryID_.reset();
  // The closure is moved out and the member emptied before the call, so a nested or second cancel
  // finds nothing to run. The explicit nullptr is needed because a moved-from std::function has no
  // specified content.
  std::function<void()> observers = std::move(removeObservers_);
  removeObservers_ = nullptr;
  if (observers) observers();
}

void SleepWakeResumption::park(std::int64_t e, std::optional<crypto::UUID> run) {
  if (!host_.current(e) || !host_.onRun(run)) return;
  // A second sleep before the resumption is done keeps the first park, so the observers are
  // registered once.
  if (recoveryID_) return;
  const crypto::UUID recoveryID = crypto::UUID::random();
  recoveryID_ = recoveryID;
  host_.park();
  const WeakPtr<SleepWakeResumption> weak = weak_.weakPtr();
  std::function<void()> removeWake = host_.observeWake([weak, e, run, recoveryID] {
    SleepWakeResumption* self = weak.get();
    if (self == nullptr || self->recoveryID_ != recoveryID) return;
    self->resume(e, run, recoveryID);
  });
  std::function<void()> closeWindow =
      host_.beginInterruptionWindow([weak, e, run, recoveryID](AudioCaptureFailure failure) {
        SleepWakeResumption* self = weak.get();
        if (self == nullptr || self->recoveryID_ != recoveryID) return;
        // A repeated will-sleep changes nothing; a switch of user session
        // ends the recording.
        if (failure.kind() != Kind::workspaceSessionInactive) return;
        self->host_.fail(std::make_exception_ptr(failure), e, run);
      });
  // Either closure may be empty, and calling an empty std::function throws.
  removeObservers_ = [removeWake, closeWindow] {
    if (removeWake) removeWake();
    if (closeWindow) closeWindow();
  };
  host_.publish();
}

void SleepWakeResumption::resume(std::int64_t e, std::optional<crypto::UUID> run,
                                 crypto::UUID recoveryID) {
  if (!host_.current(e) || !host_.onRun(run)) return;
  if (recoveryID_ != recoveryID) return;
  if (inputRecovery_) return;
  if (!host_.waitingForNetwork()) return;
  const crypto::UUID recordID = crypto::UUID::random();
  // The record must exist before the task is spawned, since the task goes on only while it finds
  // this recordID in it.
  inputRecovery_ = InputRecovery{recordID, std::nullopt};
  host_.showResuming();
  scope_.spawn(resumption(e, run, recoveryID, recordID));
}

Task<void> SleepWakeResumption::resumption(std::int64_t e, std::optional<crypto::UUID> run,
                                           crypto::UUID recoveryID, crypto::UUID recordID) {
  const CancellationToken cancellation = co_await currentCancellation();
  // Checked again after each suspension, when a cancel or a new record may have come in between.
  const auto stillThis = [&] {
    return recoveryID_ == recoveryID && inputRecovery_ && inputRecovery_->id == recordID;
  };
  std::exception_ptr failure;
  try {
    host_.fence(e, cancellation);
    const std::string sid = host_.sessionID();
    const nlohmann::json record = co_await host_.readSession(sid, e);
    if (!stillThis() || !host_.onRun(run)) co_return;
    host_.adoptLeaseSnapshot(record, sid);
    if (!inputRecovery_->stopWithoutSummary) co_await host_.acquire(e);
    if (!stillThis()) co_return;
    // Copied before the record is reset, and after the last suspension, so an END that arrived
    // during the acquire counts too. Presence decides, not the value: a stored false still ends
    // the recording, with end(e, false).
    const std::optional<bool> stop = inputRecovery_->stopWithoutSummary;
    cancel();
    inputRecovery_.reset();
    if (!stop) {
      host_.resumeRecording(e);
    } else {
      host_.end(e, *stop);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !stillThis()) co_return;
  // The lease ran out during the sleep: a discarding recording goes on in a
  // new capture session.
  if (host_.discarding() && LeaseTimeout::matches(failure) && host_.leaseRanOut()) {
    // Here only whether an END arrived is passed on, so a stored false gives true.
    const bool stop = inputRecovery_->stopWithoutSummary.has_value();
    cancel();
    inputRecovery_.reset();
    host_.readmit(e, stop);
    co_return;
  }
  host_.fail(failure, e, run);
}

}  // namespace norvale
