#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/rules/CaptureSessionRecords.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/stream/ReconnectBackoff.h"
#include "features/recording/stream/StreamRetry.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace recording_retry {

using json = nlohmann::json;

using recording_flow::jitterUnit;

}  // namespace recording_retry

Task<nlohmann::json> NativeAudioFlowCoordinator::retryTransient(
    std::int64_t e, std::function<Task<nlohmann::json>()> operation) {
  using namespace recording_retry;
  const CancellationToken cancellation = co_await currentCancellation();
  std::optional<std::uint64_t> outageStart;
  std::uint32_t slowTries = 0;
  for (;;) {
    fence(e, cancellation);
    // Nothing is sent on a lease that ran out: the session may be another's.
    checkCaptureLease();
    std::exception_ptr failure;
    try {
      co_return co_await operation();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!RecordingDiagnostics::httpStatusIn(failure, {408, 500}) &&
        !StreamRetry::retryable(failure)) {
      std::rethrow_exception(failure);
    }
    fence(e, cancellation);
    if (state_ == CaptureFlowState::recording) {
      state_ = CaptureFlowState::networkWait;
      showDelayIfRecoveryPersists(e, captureRun_);
      publish();
    }
    // Half a second while the outage is young, then longer waits with
    // jitter, so that a long outage does not hammer the service.
    const std::uint64_t now = leaseNowNS_();
    if (!outageStart) outageStart = now;
    const std::uint64_t outage = now >= *outageStart ? now - *outageStart : 0;
    std::uint64_t delay = ReconnectBackoff::delayNS(outage, slowTries, jitterUnit());
    if (outage >= ReconnectBackoff::fastPhaseNS) ++slowTries;
    // No wait outlasts the lease: its end is reported when it comes, not at
    // the next attempt.
    if (lease_ && lease_->deadlineNS() > now) delay = std::min(delay, lease_->deadlineNS() - now);
    co_await sleepNS(delay);
  }
}

void NativeAudioFlowCoordinator::adoptCurrentLeaseSnapshot(const nlohmann::json& record,
                                                           const std::string& id) {
  checkCaptureLease();
  CaptureSessionRecords::checkLeaseSnapshot(record, id, meetingID_, sessionInfo_.get());
  retainControlLease(record);
  setSessionInfo(record);
}

}  // namespace norvale
