// Moving the running microphone to another device within a run, and
// recovering a microphone that failed: both on the main thread, inside the
// run's epoch, one at a time.

#include <chrono>

#include "base/async/CancellationError.h"
#include "base/async/Executor.h"
#include "base/check/Verify.h"
#include "features/recording/capture/native/NativeAudioCapture.h"
#include "features/recording/capture/native/NativeCaptureDriver.h"
#include "features/recording/devices/NativeMicrophoneDevices.h"
#include "features/recording/ingress/AudioIngress.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;
// Upper bound of the wait between two recovery attempts; a device change ends the wait sooner.
constexpr auto kRecoveryInterval = std::chrono::seconds(1);

}  // namespace

// ---------------------------------------------------------------- switching

void NativeAudioCapture::switchFence(const crypto::UUID& epoch, const crypto::UUID& switchID,
                                     const CancellationToken& cancellation) {
  // A halt under way counts as a stale epoch even while epoch_ still matches, so no device is
  // opened once acquisition is being stopped.
  if (acquisitionStopping_) throw AudioCaptureFailure(Kind::staleEpoch);
  setupFence(epoch, cancellation);
  // A suspended switch finds out here that its ID was cleared or replaced while it waited, and
  // gives up instead of touching a microphone that is no longer its own.
  if (microphoneSwitchID_ != switchID) throw AudioCaptureFailure(Kind::staleEpoch);
}

Task<LiveMicrophoneChange> NativeAudioCapture::switchMicrophone(NativeMicrophoneRoute route) {
  VERIFY(main_.isCurrent());
  // One switch at a time: while microphoneSwitchID_ is set, a second call throws and leaves the
  // first undisturbed.
  if (!epoch_ || !processor_ || microphoneSwitchID_) throw AudioCaptureFailure(Kind::invalidState);
  if (acquisitionStopping_) throw AudioCaptureFailure(Kind::staleEpoch);
  const crypto::UUID epoch = *epoch_;
  const CancellationToken cancellation = co_await currentCancellation();
  setupFence(epoch, cancellation);
  // An empty microphoneRoute_ equals no route, so a run whose microphone is gone goes on to
  // acquire one.
  if (microphoneRoute_ == route) co_return LiveMicrophoneChange::switched;
  preflight({AudioSource::microphone});
  // Resolving the uid again must give exactly the route asked for. This is checked before
  // acquireMicrophone retires the running microphone, so a refused route leaves that one in place.
  if (driver_.devices().resolve(route.uid) != route)
    throw AudioCaptureFailure(Kind::deviceUnavailable);

  // Copied now because acquireMicrophone retires the current microphone, and the fallback below
  // needs its route.
  const std::optional<NativeMicrophoneRoute> previous = microphoneRoute_;
  const crypto::UUID switchID = crypto::UUID::random();
  microphoneSwitchID_ = switchID;
  // Clears the switch ID on every way out, exceptions included, but only while it is still this
  // switch's.
  struct Release {
    NativeAudioCapture& driver;
    const crypto::UUID& switchID;
    ~Release() {
      if (driver.microphoneSwitchID_ == switchID) driver.microphoneSwitchID_.reset();
    }
  } release{*this, switchID};
  const std::shared_ptr<AudioIngress> ingress = processor_;

  bool acquired = true;
  try {
    co_await acquireMicrophone(route, epoch, switchID, ingress, cancellation);
  } catch (...) {
    acquired = false;  // what went wrong only selects the result
  }
  if (acquired) co_return LiveMicrophoneChange::switched;

  // If the run ended, is halting or was cancelled, this throws, so the previous microphone is not
  // reopened for it.
  switchFence(epoch, switchID, cancellation);
  // A recovery starts its switch with no route set, so its failed attempt ends here and its loop
  // tries again after a pause.
  if (!previous) co_return LiveMicrophoneChange::unavailable;
  std::optional<NativeMicrophoneRoute> again;
  try {
    again = driver_.devices().resolve(previous->uid);
  } catch (...) {
    // An unresolvable device is an unavailable one, which the next line reports.
  }
  if (again != previous) co_return LiveMicrophoneChange::unavailable;
  bool restored = true;
  try {
    co_await acquireMicrophone(*previous, epoch, switchID, ingress, cancellation);
  } catch (...) {
    // The outcome says the previous microphone could not be restored.
    restored = false;
  }
  if (restored) co_return LiveMicrophoneChange::revertedToPrevious;
  switchFence(epoch, switchID, cancellation);
  co_return LiveMicrophoneChange::unavailable;
}

Task<void> NativeAudioCapture::acquireMicrophone(NativeMicrophoneRoute route, crypto::UUID epoch,
                                                 crypto::UUID switchID,
                                                 std::shared_ptr<AudioIngress> ingress,
                                                 CancellationToken cancellation) {
  switchFence(epoch, switchID, cancellation);
  retireMicrophone();
  const crypto::UUID handoff = ingress->beginMicrophoneHandoff();
  // Read before the device starts, so the time spent starting it counts towards the readiness
  // limit.
  const std::uint64_t started = readinessNowNS_();
  try {
    startMicrophone(route, epoch, cancellation);
  } catch (...) {
    // Each handoff begun is finished once: true after a receipt in time, false on every failure.
    ingress->finishMicrophoneHandoff(handoff, false);
    throw;
  }
  std::exception_ptr failure;
  try {
    while (true) {
      switchFence(epoch, switchID, cancellation);
      const std::optional<std::uint64_t> receipt = ingress->microphoneHandoffReceipt(handoff);
      if (!receipt) {
        const std::uint64_t now = readinessNowNS_();
        // The first test keeps the unsigned subtraction from wrapping if the clock reads earlier
        // than the start. With a start at 2 s, a poll at 6.9 s without a receipt sleeps again and
        // one at 7 s throws.
        if (now < started || now - started >= readinessLimitNS)
          throw AudioCaptureFailure(Kind::micNoData);
        co_await readinessSleep_();
        continue;
      }
      // Judged by when the audio arrived, not when this loop saw it: with a start at 2 s, a
      // receipt stamped 6.99 s still counts if the poll comes at 7.01 s.
      if (*receipt < started || *receipt - started > readinessLimitNS)
        throw AudioCaptureFailure(Kind::micNoData);
      ingress->finishMicrophoneHandoff(handoff, true);
      co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // When the switch ID has changed, the current microphone is not this switch's to retire; the
  // handoff is finished regardless.
  if (microphoneSwitchID_ == switchID) retireMicrophone();
  ingress->finishMicrophoneHandoff(handoff, false);
  std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- recovery

void NativeAudioCapture::recoverMicrophone(const crypto::UUID& epoch) {
  // A switch under way deals with its own failure, so no recovery starts beside it.
  if (epoch_ != epoch || acquisitionStopping_ || microphoneRecoveryTask_ || microphoneSwitchID_ ||
      !microphoneRoute_)
    return;
  const NativeMicrophoneRoute remembered = *microphoneRoute_;
  retireMicrophone();
  microphoneRecoveryTask_ = scope_.spawn(runMicrophoneRecovery(epoch, remembered));
  // Called through a local copy, so a callback that replaces onMicrophoneAvailabilityChange_ does
  // not destroy itself while running.
  if (auto callback = onMicrophoneAvailabilityChange_) callback(false);
}

Task<void> NativeAudioCapture::runMicrophoneRecovery(crypto::UUID epoch,
                                                     NativeMicrophoneRoute remembered) {
  struct Release {
    NativeAudioCapture& driver;
    const crypto::UUID& epoch;
    ~Release() {
      // A task left over from an ended run must not clear the handle of a newer run's recovery.
      if (driver.epoch_ == epoch) driver.microphoneRecoveryTask_.reset();
    }
  } release{*this, epoch};
  const CancellationToken cancellation = co_await currentCancellation();

  while (true) {
    if (cancellation.isCancelled()) co_return;
    std::exception_ptr failure;
    try {
      if (acquisitionStopping_) throw AudioCaptureFailure(Kind::staleEpoch);
      setupFence(epoch, cancellation);
      if (microphoneRoute_) {
        // A microphone runs again (the user switched meanwhile): the
        // recording has its input back, so say so.
        if (auto callback = onMicrophoneAvailabilityChange_) callback(true);
        co_return;
      }
      preflight({AudioSource::microphone});
      // Resolved afresh on each attempt: a device that came back may have a different route under
      // the same uid, and switchMicrophone refuses a route that no longer matches.
      const NativeMicrophoneRoute resolved = driver_.devices().resolve(remembered.uid);
      const LiveMicrophoneChange change = co_await switchMicrophone(resolved);
      if (acquisitionStopping_) throw AudioCaptureFailure(Kind::staleEpoch);
      setupFence(epoch, cancellation);
      if (change == LiveMicrophoneChange::switched) {
        if (auto callback = onMicrophoneAvailabilityChange_) callback(true);
        co_return;
      }
    } catch (...) {
      // Kept for after the handler, because C++ does not allow co_await inside a catch block and
      // stopping the run needs one.
      failure = std::current_exception();
    }
    if (failure) {
      if (epoch_ != epoch || cancellation.isCancelled()) co_return;
      const std::optional<Kind> kind = AudioCaptureFailure::kindOf(failure);
      // An expired lease or a withdrawn permission ends the whole run, since retrying cannot bring
      // the microphone back.
      if (kind == Kind::leaseExpired || kind == Kind::permissionDenied) {
        co_await stop(*kind);
        co_return;
      }
      // Just these two kinds are retried; an exception without a kind matches neither and ends the
      // recovery. A device that opens but delivers nothing does not get here: switchMicrophone
      // turns its micNoData into a result, which leads to the pause.
      if (kind != Kind::deviceUnavailable && kind != Kind::deviceChanged) co_return;
    }
    bool slept = true;
    try {
      co_await pauseUntilDevicesChange(kRecoveryInterval);
    } catch (...) {
      // A cancelled sleep ends the recovery; its owner is stopping it.
      slept = false;
    }
    if (!slept) co_return;
  }
}

}  // namespace norvale
