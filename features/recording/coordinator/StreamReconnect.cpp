/*
 * Reconnects a broken live stream with a coroutine per attempt. begin() screens the request, puts
 * a random id in attempt_ and spawns attempts(), which loops: check the recording, open a socket
 * through the host, hand it to takeSocket(), and back off when that fails in a way worth retrying.
 * Other calls can run while the coroutine is suspended, so on resuming it compares its own id with
 * attempt_ before it changes the recording. Failures are kept in exception_ptr variables because
 * C++ allows no co_await inside a catch handler.
 */
#include "features/recording/coordinator/StreamReconnect.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Cancellation.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/coordinator/StreamReconnectHost.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "features/recording/stream/ReconnectBackoff.h"
#include "features/recording/stream/StreamRetry.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/net/AudioFlowSocket.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// How often a reconnect looks again whether the lease renewal it waits for
// has ended.
constexpr std::uint64_t leaseRenewalPollNS = 20'000'000;

// An empty array passes, and a null pointer, meaning no such member, does not.
bool objectArray(const json* value) {
  if (!value || !value->is_array()) return false;
  for (const json& element : *value) {
    if (!element.is_object()) return false;
  }
  return true;
}

// The session's capture generation `generation` records.
bool recordsGeneration(const json& record, std::int64_t generation) {
  return RecordingDiagnostics::stringEquals(record, "state", "ACTIVE") &&
         RecordingDiagnostics::stringEquals(record, "capture_state", "RECORDING") &&
         RecordingDiagnostics::integer(record, "capture_generation") == generation;
}

}  // namespace

StreamReconnect::StreamReconnect(StreamReconnectHost& host, TaskScope& scope)
    : host_(host), scope_(scope) {}

void StreamReconnect::withdraw() {
  // Clearing the id first is what silences the task: the cancelled sleep throws, and failForGood()
  // then finds another or no id and reports nothing.
  attempt_.reset();
  if (task_) task_->cancel();
  task_.reset();
}

// Called from inside the running task, so it lets the handle go without cancelling.
void StreamReconnect::giveUp() {
  attempt_.reset();
  task_.reset();
}

void StreamReconnect::begin(std::int64_t e, bool reconcile) {
  if (!host_.streams()) return;
  const std::optional<crypto::UUID> run = host_.captureRun();
  if (!host_.current(e)) return;
  if (host_.reopensItself()) return;
  if (attempt_ || host_.recoveringInput()) {
    // The attempt in force, or the input recovery when its sources are
    // back, opens the next socket; this one is only dropped.
    host_.dropSocket();
    return;
  }
  if (!host_.live() || !host_.captureEpoch()) {
    host_.fail(std::make_exception_ptr(AudioCaptureFailure(Kind::interrupted)), e, run);
    return;
  }
  const crypto::UUID attempt = crypto::UUID::random();
  // Set before suspendStream(), so that a begin() arriving from there on takes the drop-only
  // branch above.
  attempt_ = attempt;
  host_.suspendStream(e, run);
  task_ = scope_.spawn(attempts(e, reconcile, attempt, run));
}

Task<void> StreamReconnect::attempts(std::int64_t e, bool reconcile, crypto::UUID attempt,
                                     std::optional<crypto::UUID> run) {
  const CancellationToken cancellation = co_await currentCancellation();
  const auto failForGood = [&](std::exception_ptr error) {
    if (attempt_ != attempt) return;
    // Cleared before fail(), so the host sees no pending attempt while it handles the failure.
    giveUp();
    host_.fail(error, e, run);
  };
  std::optional<std::uint64_t> outageStart;
  std::uint32_t slowTries = 0;
  for (;;) {
    if (attempt_ != attempt) co_return;
    std::exception_ptr failure;
    try {
      if (!host_.current(e) || cancellation.isCancelled()) {
        throw AudioCaptureFailure(Kind::staleEpoch);
      }
      const std::optional<crypto::UUID> captureEpoch = host_.captureEpoch();
      if (!captureEpoch) {
        // Capture stopped under the attempt: give the attempt up, so that
        // the next reconnect (after the input returns) starts a fresh one
        // instead of only dropping sockets for an attempt that is gone.
        giveUp();
        co_return;
      }
      host_.checkBacklog(*captureEpoch);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      failForGood(failure);
      co_return;
    }
    if (host_.leaseRenewing()) {
      try {
        co_await host_.sleepNS(leaseRenewalPollNS);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        failForGood(failure);
        co_return;
      }
      // Back to the top, since the epoch, the capture or the buffer may have changed during the
      // wait.
      continue;
    }

    std::exception_ptr retryFailure;
    try {
      co_await host_.openSocket(e, attempt);
    } catch (...) {
      retryFailure = std::current_exception();
    }
    if (retryFailure && recording_flow::upgradeRefused(retryFailure)) {
      try {
        // This call ends by throwing, so its failure replaces the refusal and decides below
        // whether to retry.
        co_await probeRefusal(e);
      } catch (...) {
        retryFailure = std::current_exception();
      }
    } else if (!retryFailure) {
      try {
        co_await takeSocket(e, reconcile, attempt, run);
      } catch (...) {
        retryFailure = std::current_exception();
      }
      if (!retryFailure) co_return;
    }

    // A withdrawn attempt must stop here, or it would drop a connection that is no longer its own.
    if (attempt_ != attempt) co_return;
    log::caught(log::Domain::recording, "reconnecting the live stream", retryFailure);
    if (!StreamRetry::retryable(retryFailure)) {
      giveUp();
      host_.fail(retryFailure, e, run);
      co_return;
    }
    host_.dropConnection();
    const std::uint64_t now = host_.leaseNowNS();
    // The first failure starts the outage at 0, and a clock that reads earlier also counts as 0.
    // slowTries goes up after the delay was computed, so the first wait past the fast phase still
    // uses 0.
    if (!outageStart) outageStart = now;
    const std::uint64_t outage = now >= *outageStart ? now - *outageStart : 0;
    const std::uint64_t delay = ReconnectBackoff::delayNS(outage, slowTries, host_.jitter());
    if (outage >= ReconnectBackoff::fastPhaseNS) ++slowTries;
    try {
      co_await host_.sleepNS(delay);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      failForGood(failure);
      co_return;
    }
  }
}

Task<void> StreamReconnect::probeRefusal(std::int64_t e) {
  const json record = co_await host_.readSession(e);
  // The same capture generation still records: the refusal was passing.
  if (recordsGeneration(record, host_.captureGeneration())) throw AudioReconnectNeeded();
  throw AudioCaptureFailure(Kind::invalidState);
}

Task<void> StreamReconnect::takeSocket(std::int64_t e, bool reconcile, crypto::UUID attempt,
                                       std::optional<crypto::UUID> run) {
  const CancellationToken cancellation = co_await currentCancellation();
  // A begin() during the open may have dropped the socket; this failure makes attempts() open
  // another.
  if (attempt_ != attempt || !host_.socket()) throw AudioReconnectNeeded();
  const std::shared_ptr<AudioFlowSocket> opened = host_.socket();
  json record = host_.sessionRecord();
  if (reconcile) record = co_await host_.readSession(e);
  if (attempt_ != attempt) co_return;
  if (host_.socket() != opened) throw AudioReconnectNeeded();
  // From here to resumeStream() nothing suspends, so what these checks find still holds when the
  // stream resumes.
  host_.fence(e, cancellation);
  const std::optional<crypto::UUID> captureEpoch = host_.captureEpoch();
  if (host_.captureRun() != run || !captureEpoch) throw AudioCaptureFailure(Kind::staleEpoch);
  host_.checkCaptureLease();
  host_.checkBacklog(*captureEpoch);
  if (!recordsGeneration(record, host_.captureGeneration())) {
    throw AudioCaptureFailure(Kind::invalidState);
  }
  const json* checkpoints = member(record, "stream_checkpoints");
  // Reconciling needs the checkpoints; a fresh stream may go without.
  if (reconcile && !objectArray(checkpoints)) throw AudioCaptureFailure(Kind::invalidState);
  // Settling comes before giveUp(): were the id already cleared, attempts() would take a failure
  // thrown here for that of a withdrawn attempt and swallow it. It also precedes resumeStream(),
  // which sends the unsettled frames again.
  const bool outcomeUnknown =
      host_.settleCheckpoints(objectArray(checkpoints) ? *checkpoints : json::array());
  giveUp();
  host_.resumeStream(e, record, outcomeUnknown);
}

}  // namespace norvale
