// Recovery of a failed capture of other applications' sound: the microphone
// keeps recording while the failed tap is retired and fresh ones are tried
// with back-off for as long as the run lasts, and at once whenever the sound
// server's devices change (it came back after a crash, its sink appeared).

#include <algorithm>
#include <chrono>

#include "base/async/CancellationError.h"
#include "features/recording/capture/native/CaptureIngressPort.h"
#include "features/recording/capture/native/NativeAudioCapture.h"
#include "features/recording/capture/native/NativeCaptureDriver.h"
#include "features/recording/ingress/AudioIngress.h"
#include "platform/audio/NativeCaptureHandles.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;
constexpr int kFirstDelayMS = 500;
constexpr int kLongestDelayMS = 4'000;

bool isRetryable(const std::exception_ptr& error) {
  const std::optional<Kind> kind = AudioCaptureFailure::kindOf(error);
  return kind == Kind::deviceUnavailable || kind == Kind::systemCaptureFailed ||
         kind == Kind::systemCaptureBusy;
}

}  // namespace

void NativeAudioCapture::retireFailedSystem(const crypto::UUID& epoch) {
  if (epoch_ != epoch || acquisitionStopping_ || systemRecoveryTask_ || !system_ || !processor_)
    return;
  SystemHandle failed = std::move(system_);
  system_.reset();
  systemRecoveryTask_ = scope_.spawn(recoverSystem(epoch, std::move(failed), processor_, port_));
  if (auto callback = onSystemUnavailable_) callback();
}

Task<void> NativeAudioCapture::recoverSystem(crypto::UUID epoch, SystemHandle failed,
                                             std::shared_ptr<AudioIngress> ingress,
                                             std::shared_ptr<CaptureIngressPort> port) {
  // However the task ends, it no longer blocks a later recovery of its run.
  struct Release {
    NativeAudioCapture& driver;
    const crypto::UUID& epoch;
    ~Release() {
      if (driver.epoch_ == epoch) driver.systemRecoveryTask_.reset();
    }
  } release{*this, epoch};

  const CancellationToken cancellation = co_await currentCancellation();
  {
    bool retired = true;
    try {
      co_await failed->stop();
    } catch (...) {
      // A device that did not stop is not retried: the flag ends the recovery.
      retired = false;
    }
    failed.reset();
    if (!retired || cancellation.isCancelled()) co_return;
  }

  int delayMS = kFirstDelayMS;
  while (true) {
    std::exception_ptr failure;
    try {
      co_await pauseUntilDevicesChange(std::chrono::milliseconds(delayMS));
    } catch (...) {
      failure = std::current_exception();
    }

    SystemHandle fresh;
    crypto::UUID revision = ingress->systemRouteRevision();
    if (!failure) {
      try {
        if (acquisitionStopping_) throw AudioCaptureFailure(Kind::staleEpoch);
        setupFence(epoch, cancellation);
        preflight({AudioSource::system});
        revision = ingress->beginSystemRecovery();
        fresh = SystemHandle(driver_.makeSystemCapture(port));
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (!failure) {
      try {
        if (acquisitionStopping_) throw AudioCaptureFailure(Kind::staleEpoch);
        setupFence(epoch, cancellation);
        system_ = fresh;
        co_await fresh->start();
        if (acquisitionStopping_) throw AudioCaptureFailure(Kind::staleEpoch);
        setupFence(epoch, cancellation);
        // The new tap failed again, or another attempt took the route over,
        // while it was starting.
        if (ingress->systemRouteRevision() != revision || ingress->systemCaptureInterrupted())
          throw AudioCaptureFailure(Kind::systemCaptureFailed);
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure) {
        if (auto callback = onSystemRecovered_) callback();
        co_return;
      }
      // Undo the attempt; the route's input stays dropped.
      if (epoch_ == epoch && system_ == fresh) system_.reset();
      ingress->interruptSystemRoute(revision);
      try {
        co_await fresh->stop();
      } catch (...) {
        failure = std::current_exception();
      }
    }

    if (epoch_ != epoch || cancellation.isCancelled()) co_return;
    if (!isRetryable(failure)) co_return;
    delayMS = std::min(2 * delayMS, kLongestDelayMS);
  }
}

}  // namespace norvale
