#include "features/recording/coordinator/CaptureInputRecovery.h"

#include <algorithm>
#include <string>

#include "base/async/Cancellation.h"
#include "base/log/Log.h"
#include "features/recording/coordinator/CaptureInputRecoveryHost.h"

namespace norvale {

namespace {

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

}  // namespace

CaptureInputRecovery::CaptureInputRecovery(CaptureInputRecoveryHost& host, TaskScope& scope)
    : host_(host), scope_(scope) {}

void CaptureInputRecovery::begin(std::int64_t e, std::optional<crypto::UUID> run,
                                 AudioCaptureFailure reason) {
  if (!host_.current(e)) {
    host_.invalidate();
    return;
  }
  if (!budget_.admit(host_.leaseNowNS())) {
    host_.fail(std::make_exception_ptr(reason), e, run);
    return;
  }
  log::info(log::Domain::recording,
            "recovering the capture input after " + std::string(reason.code()));
  const crypto::UUID id = crypto::UUID::random();
  record_ = InputRecovery{id, std::nullopt};
  // A sleep or a switch of user session while the input is being recovered
  // ends the recording.
  std::function<void()> closeWindow =
      host_.beginInterruptionWindow([this, e, run, id](AudioCaptureFailure failure) {
        if (!holds(id)) return;
        host_.fail(std::make_exception_ptr(failure), e, run);
      });
  host_.enterRecovery();
  scope_.spawn(recovery(e, run, id, std::move(closeWindow)));
}

bool CaptureInputRecovery::stop(bool stopWithoutSummary) {
  if (!record_) return false;
  // A second END changes nothing.
  if (!record_->stopWithoutSummary) {
    record_->stopWithoutSummary = stopWithoutSummary;
    host_.showEnding();
  }
  return true;
}

Task<void> CaptureInputRecovery::recovery(std::int64_t e, std::optional<crypto::UUID> run,
                                          crypto::UUID id, std::function<void()> closeWindow) {
  const CancellationToken cancellation = co_await currentCancellation();
  const CallOnExit closer(std::move(closeWindow));
  const auto check = [&] {
    if (!host_.current(e) || cancellation.isCancelled() || host_.captureRun() != run ||
        !holds(id)) {
      throw AudioCaptureFailure(Kind::staleEpoch);
    }
    host_.checkLease();
  };
  std::exception_ptr failure;
  try {
    check();
    co_await host_.haltAcquisition();
    check();
    // What the broken capture delivered is kept in the spool first.
    co_await host_.retainBufferedAudio(check);
    // Frames the broken capture delivered still go out on the stream, for
    // at most a second.
    const std::uint64_t flushDeadline = host_.leaseNowNS() + flushLimitNS;
    while (!stopRecorded() && host_.framesWaitingForStream() &&
           host_.leaseNowNS() < flushDeadline) {
      co_await host_.sleepNS(flushPollNS);
      check();
    }
    host_.dropCapture();
    if (!stopRecorded()) {
      // The devices may be away with the sound server, which is connected
      // to again on its own: they are asked for again until they are back,
      // for as long as the lease the recovery began under lasts.
      const std::uint64_t deadline = host_.leaseDeadlineNS();
      for (;;) {
        std::exception_ptr unavailable;
        try {
          co_await host_.acquire(e);
        } catch (...) {
          unavailable = std::current_exception();
        }
        if (!unavailable) break;
        check();
        if (!devicesAway(unavailable) || stopRecorded() || host_.leaseNowNS() >= deadline) {
          std::rethrow_exception(unavailable);
        }
        // Nothing of the refused attempt may linger into the next one.
        host_.discardAttempt();
        co_await host_.sleepNS(std::min(devicePollNS, deadline - host_.leaseNowNS()));
        check();
        if (stopRecorded()) break;
      }
      check();
    }
    const std::optional<bool> stop = record_ ? record_->stopWithoutSummary : std::nullopt;
    record_.reset();
    host_.restartCapture(e);
    if (!stop) {
      host_.resumed(e);
    } else {
      host_.end(e, *stop);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && holds(id)) host_.fail(failure, e, run);
}

}  // namespace norvale
