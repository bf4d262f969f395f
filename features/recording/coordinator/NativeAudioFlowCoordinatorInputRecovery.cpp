#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorResilienceState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"
#include "features/recording/coordinator/SleepWakeResumption.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace recording_input_recovery {

using Kind = AudioCaptureFailure::Kind;

constexpr std::uint64_t flushLimitNS = 1'000'000'000;
constexpr std::uint64_t flushPollNS = 20'000'000;
// How often the sources are asked for again while their devices are away.
constexpr std::uint64_t devicePollNS = 100'000'000;

// What an acquisition meets while the sound server itself is away (it
// crashed or restarts) and its devices with it: they come back with it.
bool devicesAway(const std::exception_ptr& failure) {
  const std::optional<Kind> kind = AudioCaptureFailure::kindOf(failure);
  return kind == Kind::deviceUnavailable || kind == Kind::deviceChanged ||
         kind == Kind::systemCaptureFailed || kind == Kind::micNoData;
}

// Calls the closure once when the scope ends, however it ends.
class CallOnExit {
 public:
  explicit CallOnExit(std::function<void()> call) : call_(std::move(call)) {}
  ~CallOnExit() {
    if (call_) call_();
  }
  CallOnExit(const CallOnExit&) = delete;
  CallOnExit& operator=(const CallOnExit&) = delete;

 private:
  std::function<void()> call_;
};

}  // namespace recording_input_recovery

bool NativeAudioFlowCoordinator::inputRecoveryPending() const {
  return resilience_->inputRecovery.has_value();
}

bool NativeAudioFlowCoordinator::handleResilienceEnd(const std::string& action,
                                                     bool stopWithoutSummary) {
  if (action == "END" && resilience_->inputRecovery) {
    // The recording ends once the recovery has its sources back (or at once
    // when it has not begun acquiring them); a second END changes nothing.
    if (!resilience_->inputRecovery->stopWithoutSummary) {
      resilience_->inputRecovery->stopWithoutSummary = stopWithoutSummary;
      status_ = "録音を終了しています。";
      publish();
    }
    return true;
  }
  if ((action == "END" || action == "PAUSE") && resilience_->recordingReadmission) {
    stopDuringReadmission(epoch_);
    return true;
  }
  // A parked recording ends as usual; the wake no longer concerns it.
  if (action == "END" && wake_->pending()) wake_->cancel();
  return false;
}

void NativeAudioFlowCoordinator::recoverInput(std::int64_t e, std::optional<crypto::UUID> run,
                                              AudioCaptureFailure reason) {
  if (!valid_ || epoch_ != e || !canAct_()) {
    invalidate();
    return;
  }
  if (!resilience_->recentInputRecoveries.admit(leaseNowNS_())) {
    fail(std::make_exception_ptr(reason), e, std::nullopt, run, true, true);
    return;
  }
  log::info(log::Domain::recording,
            "recovering the capture input after " + std::string(reason.code()));
  const crypto::UUID id = crypto::UUID::random();
  resilience_->inputRecovery = InputRecovery{id, std::nullopt};
  // A sleep or a switch of user session while the input is being recovered
  // ends the recording.
  std::function<void()> closeWindow = capture_.beginInputRecoveryWindow(
      [this, e, run, id, alive = std::weak_ptr<int>(stream_->alive)](AudioCaptureFailure failure) {
        if (alive.expired()) return;
        if (!resilience_->inputRecovery || resilience_->inputRecovery->id != id) return;
        fail(std::make_exception_ptr(failure), e, std::nullopt, run, true, true);
      });
  reconnect_->withdraw();
  state_ = CaptureFlowState::stopping;
  busy_ = true;
  stream_->partial.clear();
  stream_->partialPosition.reset();
  markInputGap();
  status_ = "音声入力を復旧しています。";
  publish();
  scope_.spawn(inputRecoveryTask(e, run, id, std::move(closeWindow)));
}

Task<void> NativeAudioFlowCoordinator::inputRecoveryTask(std::int64_t e,
                                                         std::optional<crypto::UUID> run,
                                                         crypto::UUID id,
                                                         std::function<void()> closeWindow) {
  using namespace recording_input_recovery;
  const CancellationToken cancellation = co_await currentCancellation();
  const CallOnExit closer(std::move(closeWindow));
  const auto holdsThis = [this, &id] {
    return resilience_->inputRecovery && resilience_->inputRecovery->id == id;
  };
  const auto stopRecorded = [this] {
    return !resilience_->inputRecovery || resilience_->inputRecovery->stopWithoutSummary;
  };
  const auto check = [&] {
    if (!current(e) || cancellation.isCancelled() || captureRun_ != run || !holdsThis()) {
      throw AudioCaptureFailure(Kind::staleEpoch);
    }
    checkCaptureLease();
  };
  std::exception_ptr failure;
  try {
    check();
    co_await capture_.haltAcquisition();
    check();
    // What the broken capture delivered is kept in the spool first.
    co_await localRetention_->retainAllBufferedAudio(check);
    // Frames the broken capture delivered still go out on the stream, for
    // at most a second.
    const std::uint64_t deadline = leaseNowNS_() + flushLimitNS;
    while (stream_->socket && !stopRecorded() &&
           (capture_.buffer().queuedCount() >= 1 || localRetention_->storedFramesPending()) &&
           leaseNowNS_() < deadline) {
      co_await sleepNS(flushPollNS);
      check();
    }
    uploader_->stop();
    captureAttempt_.reset();
    capture_.invalidate();
    closeSocket();
    stream_->inFlight = false;
    if (!stopRecorded()) {
      // The devices may be away with the sound server, which is connected
      // to again on its own: they are asked for again until they are back,
      // for as long as the lease the recovery began under lasts.
      const std::uint64_t deadline = lease_->deadlineNS();
      for (;;) {
        std::exception_ptr unavailable;
        try {
          co_await acquire(e, true);
        } catch (...) {
          unavailable = std::current_exception();
        }
        if (!unavailable) break;
        check();
        if (!devicesAway(unavailable) || stopRecorded() || leaseNowNS_() >= deadline) {
          std::rethrow_exception(unavailable);
        }
        // Nothing of the refused attempt may linger into the next one.
        captureAttempt_.reset();
        capture_.invalidate();
        co_await sleepNS(std::min(devicePollNS, deadline - leaseNowNS_()));
        check();
        if (stopRecorded()) break;
      }
      check();
    }
    const std::optional<bool> stop =
        resilience_->inputRecovery ? resilience_->inputRecovery->stopWithoutSummary : std::nullopt;
    resilience_->inputRecovery.reset();
    state_ = CaptureFlowState::recording;
    busy_ = false;
    uploader_->begin(e, 0, captureRun_);
    if (!stop) {
      failureStage_ = FailureStage::recording;
      status_ = "音声入力を復旧しました。途切れた区間がある可能性があります。" +
                localRetention_->spoolStatusSuffix();
      publish();
      reconnect_->begin(e, true);
    } else {
      handle(e, "END", nlohmann::json::object(), std::nullopt, {}, *stop);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && holdsThis()) fail(failure, e, std::nullopt, run, true, true);
}

}  // namespace norvale
