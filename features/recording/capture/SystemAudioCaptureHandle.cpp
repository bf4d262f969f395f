/*
 * Drives one session's start and end through the ownership gate. start() runs startSteps() and, on
 * failure, retires the session and waits for the cleanup before rethrowing. stop(), halt() and the
 * destructor also retire through the gate, but the destructor cannot wait. A handle starts at most
 * once, and not after a stop.
 */
#include "features/recording/capture/SystemAudioCaptureHandle.h"

#include "features/recording/capture/SystemAudioTapSession.h"
#include "features/recording/devices/SystemAudioCleanupOperation.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

SystemAudioCaptureHandle::SystemAudioCaptureHandle(std::shared_ptr<SystemAudioTapSession> session,
                                                   std::shared_ptr<SystemAudioOwnershipGate> gate)
    : session_(std::move(session)), gate_(std::move(gate)) {}

SystemAudioCaptureHandle::~SystemAudioCaptureHandle() {
  gate_->retire(session_, NativeSystemStopIntent::stop);
}

Task<void> SystemAudioCaptureHandle::startSteps() {
  auto cancellation = co_await currentCancellation();
  co_await gate_->acquire(session_);
  // Cancellation or retirement may arrive while a co_await is suspended, so both are checked again
  // after the gate and after the session start.
  cancellation.checkCancellation();
  session_->admissionFence();
  co_await session_->start();
  cancellation.checkCancellation();
  session_->admissionFence();
  gate_->activate(*session_);
}

Task<void> SystemAudioCaptureHandle::start() {
  if (begun_ || stopped_) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  begun_ = true;
  // The cancellation callback owns these copies, so it does not depend on the handle's lifetime.
  auto session = session_;
  auto gate = gate_;
  auto cancellation = co_await currentCancellation();
  auto registration = cancellation.onCancel(
      [session, gate] { gate->retire(session, NativeSystemStopIntent::stop); });
  // co_await is not allowed inside a catch handler, so the error is kept here and the cleanup is
  // awaited after the handler ends.
  std::exception_ptr error;
  try {
    co_await startSteps();
  } catch (...) {
    error = std::current_exception();
  }
  registration.reset();
  if (!error) co_return;
  // No operation means there is no cleanup to wait for.
  if (auto operation = gate->retire(session, NativeSystemStopIntent::stop)) {
    try {
      co_await operation->wait(std::nullopt);
    } catch (...) {
      // The capture's own failure, rethrown below, is the one that matters.
    }
  }
  std::rethrow_exception(error);
}

Task<void> SystemAudioCaptureHandle::retireAndWait(bool halt) {
  // Set before retiring, so a start() called while the cleanup is awaited throws invalidState.
  stopped_ = true;
  auto operation =
      gate_->retire(session_, halt ? NativeSystemStopIntent::halt : NativeSystemStopIntent::stop);
  if (operation) co_await operation->wait(std::nullopt);
}

Task<void> SystemAudioCaptureHandle::stop() {
  return retireAndWait(false);
}

Task<void> SystemAudioCaptureHandle::halt() {
  return retireAndWait(true);
}

}  // namespace norvale
