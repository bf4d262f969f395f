#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/CaptureInputRecovery.h"
#include "features/recording/coordinator/LiveStreamDrain.h"
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/SleepWakeResumption.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace recording_acquire {

using Kind = AudioCaptureFailure::Kind;

}  // namespace recording_acquire

bool NativeAudioFlowCoordinator::captureCallbackCurrent(std::int64_t e,
                                                        const std::optional<crypto::UUID>& run,
                                                        const crypto::UUID& attempt,
                                                        bool requireCurrent) const {
  if (requireCurrent && !current(e)) return false;
  return captureRun_ == run && captureAttempt_ == attempt;
}

void NativeAudioFlowCoordinator::markInputGap() {
  captureInputUnconfirmed_ = true;
  if (access_.transcript) {
    observedInputGap_ = true;
    transcriptHasGap_ = true;
  }
}

Task<void> NativeAudioFlowCoordinator::acquire(std::int64_t e, bool duringInputRecovery) {
  using Kind = recording_acquire::Kind;
  const CancellationToken cancellation = co_await currentCancellation();
  fence(e, cancellation);
  if (!lease_) throw AudioCaptureFailure(Kind::invalidState);
  if (leaseNowNS_() >= lease_->deadlineNS()) throw AudioCaptureFailure(Kind::leaseExpired);
  const crypto::UUID attempt = crypto::UUID::random();
  const std::optional<crypto::UUID> run = captureRun_;
  captureAttempt_ = attempt;
  failureStage_ = FailureStage::device;
  std::optional<NativeMicrophoneRoute> route;
  if (sources_.count(AudioSource::microphone) > 0) {
    if (!sessionMicrophoneUID_) throw AudioCaptureFailure(Kind::invalidState);
    route = capture_.resolveMicrophone(sessionMicrophoneUID_);
    if (route->uid != *sessionMicrophoneUID_) throw AudioCaptureFailure(Kind::deviceUnavailable);
  }
  fence(e, cancellation);
  status_ = "音声入力を開始しています。";
  publish();
  fence(e, cancellation);
  liveSystemUnavailable_ = false;
  // The session's microphone was resolved above and the new capture starts
  // with it: a loss a replaced acquisition told is over, and that
  // acquisition's callbacks, which would have told its end, are silent now.
  liveMicUnavailable_ = false;

  // The callbacks hold the run and attempt they were made for: those of a
  // replaced acquisition fall silent.
  capture_.setOnSystemUnavailable([this, e, run, attempt] {
    if (!captureCallbackCurrent(e, run, attempt, true)) return;
    liveSystemUnavailable_ = true;
    markInputGap();
    publish();
  });
  capture_.setOnSystemRecovered([this, e, run, attempt] {
    if (!captureCallbackCurrent(e, run, attempt, true)) return;
    liveSystemUnavailable_ = false;
    publish();
  });
  capture_.setOnMicrophoneAvailabilityChange([this, e, run, attempt](bool available) {
    if (!captureCallbackCurrent(e, run, attempt, true)) return;
    if (state_ != CaptureFlowState::recording && state_ != CaptureFlowState::networkWait) return;
    liveMicUnavailable_ = !available;
    if (!available) markInputGap();
    publish();
  });
  capture_.setOnRunEnding([this, e, run, attempt](AudioCaptureFailure) {
    if (!captureCallbackCurrent(e, run, attempt, true)) return;
    localRetention_->retainBeforeCaptureEnds();
  });
  const crypto::UUID captureEpoch = co_await capture_.start(
      sources_, route, lease_->deadlineNS(), [this, e, run, attempt](AudioCaptureFailure failure) {
        captureStopped(failure, e, run, attempt);
      });

  // A capture started for an acquisition that was overtaken meanwhile (a
  // teardown, a newer attempt, another epoch) belongs to nobody: it is
  // ended here, or it would run on unseen. A newer run has another epoch
  // and is left alone.
  if ((!current(e) || cancellation.isCancelled() || state_ == CaptureFlowState::error ||
       captureAttempt_ != attempt || captureRun_ != run) &&
      capture_.epoch() == captureEpoch) {
    capture_.invalidate();
  }
  fence(e, cancellation);
  if (state_ == CaptureFlowState::error) throw AudioCaptureFailure(Kind::staleEpoch);
  const bool admitted = duringInputRecovery ? inputRecovery_->pending()
                                            : (state_ == CaptureFlowState::starting ||
                                               state_ == CaptureFlowState::paused);
  if (!admitted || captureRun_ != run || captureAttempt_ != attempt ||
      capture_.epoch() != captureEpoch) {
    throw AudioCaptureFailure(Kind::interrupted);
  }
  if (!lease_ || leaseNowNS_() >= lease_->deadlineNS()) {
    throw AudioCaptureFailure(Kind::leaseExpired);
  }
  capture_.buffer().check(captureEpoch, leaseNowNS_());
  if (policy_ == AudioRetentionPolicy::discard) {
    capture_.buffer().armLocalOnlyOnLeaseExpiration(captureEpoch, AudioRetentionPolicy::discard,
                                                    leaseNowNS_());
  }
  retention_->resetQueues();
  localRetention_->beginRetention(e);
  // A new capture: nothing of the previous one's frames is pending on the
  // stream any more.
  NativeAudioFlowCoordinatorStreamState& stream = *stream_;
  stream.pendingFrames.clear();
  stream.accepted.clear();
  stream.mappedFrames.clear();
  stream.uncertainFrames.clear();
  if (!streaming()) co_return;
  monitorLiveBacklog(e, captureEpoch);
  if (stream.socket) {
    // The previous drain served the old capture; two drains of one socket
    // would send frames twice.
    drain_->begin(e);
  }
}

void NativeAudioFlowCoordinator::captureStopped(const AudioCaptureFailure& failure, std::int64_t e,
                                                std::optional<crypto::UUID> run,
                                                crypto::UUID attempt) {
  using Kind = recording_acquire::Kind;
  if (!valid_) return;
  if (!captureCallbackCurrent(e, run, attempt, false)) return;
  const bool live =
      state_ == CaptureFlowState::recording || state_ == CaptureFlowState::networkWait;
  if (failure.kind() == Kind::workspaceSleep && live && !inputRecovery_->pending()) {
    wake_->park(e, run);
    return;
  }
  if (capture_.drainableInputInterruption() == failure.kind()) {
    if (state_ == CaptureFlowState::stopping || state_ == CaptureFlowState::finalizing) {
      // The stop in progress finishes with what was captured.
      markInputGap();
      return;
    }
    if (live && capture_.epoch()) {
      inputRecovery_->begin(e, run, failure);
      return;
    }
  }
  fail(std::make_exception_ptr(failure), e, std::nullopt, run, true, true);
}

}  // namespace norvale
