/*
 * Renews a recording's lease in a loop of sleep, checks, request and reply, run as one task in the
 * owner's scope. begin spawns heartbeat, which takes a serial and wraps loop so that
 * releaseRenewal runs after a normal and a failed end alike. The lease and the renewal mark are
 * shared with other main-thread code, so the loop looks again at what may have changed while it
 * was suspended. A failure inside a turn is first stored and then dealt with at the end of that
 * turn.
 */
#include "features/recording/coordinator/LeaseHeartbeat.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "features/recording/coordinator/LeaseHeartbeatHost.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/HeartbeatReply.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// True only when the status is 409 and the code matches; another 409 or another exception type is
// rethrown in loop and ends the heartbeat.
bool leaseConflict(const std::exception_ptr& error) {
  const auto* failure = exceptionAs<HTTPFailure>(error);
  return failure != nullptr && failure->status() == 409 && failure->safeCode() == "LEASE_CONFLICT";
}

}  // namespace

LeaseHeartbeat::LeaseHeartbeat(Environment environment, std::optional<CaptureLease>& lease,
                               LeaseHeartbeatHost& host, TaskScope& scope)
    : intervalNS_(environment.intervalNS),
      meetingID_(std::move(environment.meetingID)),
      lease_(lease),
      host_(host),
      scope_(scope) {}

// The old task is only asked to stop and may still be waiting for its reply when the new one
// starts. Both can exist for a while, and the serial taken in heartbeat tells their renewal marks
// apart.
void LeaseHeartbeat::begin(std::int64_t e, std::optional<crypto::UUID> run) {
  if (task_) task_->cancel();
  task_ = scope_.spawn(heartbeat(e, run));
}

void LeaseHeartbeat::cancel() {
  if (task_) task_->cancel();
}

// A cancelled task counts as not running even while it still has to unwind.
bool LeaseHeartbeat::running() const {
  return task_ && !task_->isFinished() && !task_->isCancelled();
}

Task<void> LeaseHeartbeat::heartbeat(std::int64_t e, std::optional<crypto::UUID> run) {
  // However the loop ends (cancelled by a pause or resume mid-request
  // included), its renewal mark must not outlive it: the drain sends
  // nothing while the mark is set, and the lease refuses the next renewal
  // while one is pending.
  const std::uint64_t serial = ++nextSerial_;
  std::exception_ptr escaped;
  try {
    co_await loop(e, run, serial);
  } catch (...) {
    escaped = std::current_exception();
  }
  releaseRenewal(serial);
  if (escaped) std::rethrow_exception(escaped);
}

// Serials start at 1, so owner 0 means that no heartbeat holds the mark. If heartbeat 2 has begun
// a renewal by the time the replaced heartbeat 1 ends, the owner is 2 and releaseRenewal(1)
// returns at once. When the mark was already cleared, the lease is left alone too, as it may be a
// new one.
void LeaseHeartbeat::releaseRenewal(std::uint64_t serial) {
  if (renewalOwner_ != serial) return;
  renewalOwner_ = 0;
  if (!renewing_) return;
  renewing_ = false;
  if (lease_) lease_->abandonRequest();
  host_.wakeDrain();
}

Task<void> LeaseHeartbeat::loop(std::int64_t e, std::optional<crypto::UUID> run,
                                std::uint64_t serial) {
  const CancellationToken cancellation = co_await currentCancellation();
  for (;;) {
    if (cancellation.isCancelled()) co_return;
    std::exception_ptr failure;
    std::optional<bool> endOfLease;  // set: the lease ended; the value allows local-only
    try {
      co_await host_.sleepNS(intervalNS_);
      host_.fence(e, cancellation);
      if (!host_.onRun(run)) co_return;
      if (host_.controlRunning()) continue;
      renewing_ = true;
      renewalOwner_ = serial;
      // Frames sent under the current lease are acknowledged before it is
      // renewed, unless the stream lets them flow through a renewal.
      if (!host_.continuousLeaseRenewal() &&
          !co_await host_.awaitAcknowledgements(e, run, cancellation)) {
        renewing_ = false;
        co_return;
      }
      // Asked again because a control exchange may have begun during the wait for
      // acknowledgements, and it renews the lease itself.
      if (host_.controlRunning()) {
        renewing_ = false;
        continue;
      }
      if (!lease_) {
        renewing_ = false;
        co_return;
      }
      const crypto::UUID id = crypto::UUID::random();
      // The request is registered under this id before anything is sent; accept is later given the
      // same id with the reply's sequence and version.
      const std::int64_t sequence = lease_->request(id, host_.leaseNowNS());
      // Clock, session and generation are read before the request leaves: the clock then marks the
      // sending and not the arrival, and the other two are compared once the reply is in.
      const double spoolSent = host_.spoolNow();
      const std::string sid = host_.sessionID();
      const std::int64_t generation = host_.captureGeneration();
      const std::optional<std::string> path = CapturePath::heartbeat(sid);
      if (!path) throw AudioCaptureFailure(Kind::invalidState);
      const std::string idText = id.lowercaseString();
      json body = {{"lease_version", lease_->version()},
                   {"heartbeat_seq", sequence},
                   {"client_request_id", idText}};
      json reply;
      bool conflict = false;
      try {
        // A conflict re-reads the session instead of repeating.
        auto sent = host_.sendHeartbeat(*path, std::move(body), idText, e);
        reply = co_await std::move(sent);
      } catch (...) {
        if (!leaseConflict(std::current_exception())) throw;
        conflict = true;
      }
      if (conflict) {
        // A re-read is tried only while the lease has time left; at the deadline itself the lease
        // already counts as expired.
        if (!lease_ || host_.leaseNowNS() >= lease_->deadlineNS()) {
          throw AudioCaptureFailure(Kind::leaseExpired);
        }
        const json reread = co_await host_.readSession(sid, e);
        if (!host_.onRun(run) || cancellation.isCancelled() || host_.sessionID() != sid) co_return;
        // All four must match before the record is adopted: if the generation was 3 at sending and
        // the record says 4, the lease is treated as expired.
        const bool same = RecordingDiagnostics::stringEquals(reread, "id", sid) &&
                          RecordingDiagnostics::stringEquals(reread, "meeting_id", meetingID_) &&
                          RecordingDiagnostics::stringEquals(reread, "state", "ACTIVE") &&
                          RecordingDiagnostics::integer(reread, "capture_generation") == generation;
        if (!same) throw AudioCaptureFailure(Kind::leaseExpired);
        host_.adoptSession(reread);
        renewing_ = false;
        host_.wakeUploader();
        continue;
      }
      if (!host_.onRun(run) || cancellation.isCancelled()) co_return;
      if (host_.sessionID() != sid || host_.captureGeneration() != generation) {
        throw AudioCaptureFailure(Kind::staleEpoch);
      }
      switch (HeartbeatReply::classify(reply, idText)) {
        case HeartbeatReply::Outcome::endedLocalOnlyAllowed:
          endOfLease = true;
          break;
        case HeartbeatReply::Outcome::ended:
          endOfLease = false;
          break;
        case HeartbeatReply::Outcome::renewed:
          lease_->accept(id, RecordingDiagnostics::integer(reply, "heartbeat_seq"),
                         RecordingDiagnostics::integer(reply, "lease_version"), host_.leaseNowNS());
          host_.applyRenewedLease(reply, sid, spoolSent);
          // Cleared before the host is told, since leaseRenewed lets waiting work go on and that
          // work may ask renewing().
          renewing_ = false;
          host_.leaseRenewed();
          break;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (endOfLease) {
      // The ended lease holds no heartbeat any more, and nothing waits for
      // one: leaving either set would hold back whatever runs next.
      if (lease_) lease_->abandonRequest();
      renewing_ = false;
      host_.heartbeatFailed(std::make_exception_ptr(AudioCaptureFailure(Kind::leaseExpired)), e,
                            run, *endOfLease);
      co_return;
    }
    if (failure) {
      // A cancelled heartbeat, or one of an old run, ends without a report, and heartbeat releases
      // the mark if it still owns it. A sleep that throws on cancellation ends up here too.
      if (host_.onRun(run) && !cancellation.isCancelled()) {
        renewing_ = false;
        if (lease_) lease_->abandonRequest();
        host_.heartbeatFailed(failure, e, run, true);
      }
      co_return;
    }
  }
}

}  // namespace norvale
