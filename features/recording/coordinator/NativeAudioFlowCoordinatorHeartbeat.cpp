/*
 * Keeps a recording's lease alive by posting a renewal at a fixed interval. beginHeartbeat
 * replaces the running task, and the task wraps the loop so that the leaseUpdating_ mark is
 * released however the loop ends. A full pass sleeps, sets the mark, waits for sent frames to be
 * acknowledged unless the stream renews continuously, posts the renewal and then checks run,
 * session and generation again, since they may change during an await. A good reply moves the
 * capture deadline and wakes the uploader, a lease conflict re-reads the session, and a refusal or
 * another error ends in fail().
 */
#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <tuple>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// An ISO 8601 instant with or without fractional seconds, in UTC ("Z") or
// with a numeric offset; nothing else.
std::optional<double> instant(const json& reply, const char* key) {
  const auto found = reply.find(key);
  if (found == reply.end() || !found->is_string()) return std::nullopt;
  const std::string& text = found->get_ref<const std::string&>();
  std::tm parts{};
  int consumed = 0;
  // A two-digit field also accepts a single digit, so T9:05:00 fills all six values but leaves
  // consumed at 18; requiring 19 rejects it and fixes where the rest starts.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  std::size_t at = 19;
  double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    // For .25 the loop adds 2 * 0.1 and then 5 * 0.01; a point with no digit after it is rejected
    // below.
    double scale = 0.1;
    ++at;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == digits) return std::nullopt;
  }
  long offset = 0;
  // A numeric offset must fill exactly the last six characters, which also keeps text[at + 3] in
  // range. +05:30 gives 19800 seconds, subtracted below because that local time runs ahead of UTC.
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    const int hours = std::atoi(text.substr(at + 1, 2).c_str());
    const int minutes = std::atoi(text.substr(at + 4, 2).c_str());
    offset = (text[at] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // std::tm counts years from 1900 and months from 0; timegm reads the fields as UTC whatever the
  // machine's time zone.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<double>(timegm(&parts) - offset) + fraction;
}

// Both the status and the code must match: any other 409 goes on as an ordinary failure of the
// heartbeat.
bool leaseConflict(const std::exception_ptr& error) {
  const auto* failure = exceptionAs<HTTPFailure>(error);
  return failure != nullptr && failure->status() == 409 && failure->safeCode() == "LEASE_CONFLICT";
}

constexpr std::uint64_t ackPollNS = 10'000'000;
constexpr std::uint64_t ackProgressNS = 2'000'000'000;

}  // namespace

// Returns true when the renewal may go ahead, which includes a stalled stream, a missing socket
// and a control action in progress; false means the capture run changed. fence and
// checkCaptureLease return nothing, so they can end the wait only by throwing.
Task<bool> NativeAudioFlowCoordinator::awaitAcknowledgements(std::int64_t e,
                                                             std::optional<crypto::UUID> run,
                                                             CancellationToken cancellation) {
  // The larger per-source count of sent, unacknowledged frames, and the total.
  const auto outstanding = [this] {
    std::size_t microphone = 0;
    std::size_t system = 0;
    for (const auto& [id, position] : stream_->pendingFrames) {
      if (stream_->accepted.count(position)) continue;
      ++(position.source == AudioSource::microphone ? microphone : system);
    }
    return std::pair{std::max(microphone, system), microphone + system};
  };
  auto [largest, total] = outstanding();
  if (!stream_->inFlight && total == 0) co_return true;
  const std::uint64_t start = leaseNowNS_();
  // The overall limit grows by 80 ms per frame of the busier source: 50 frames allow 1 s + 4 s = 5
  // s, while 10 would give 1.8 s and are raised to the 2 s floor.
  const std::uint64_t overall =
      start + std::max<std::uint64_t>(2'000'000'000, 80'000'000 * largest + 1'000'000'000);
  std::uint64_t progress = start + ackProgressNS;
  std::size_t remembered = total;
  for (;;) {
    fence(e, cancellation);
    checkCaptureLease();
    if (captureRun_ != run) co_return false;
    if (!stream_->socket || controlAttempt_) co_return true;
    const std::uint64_t now = leaseNowNS_();
    if (now >= overall || now >= progress) {
      // The stream stalled: reconnect it, and renew the lease regardless.
      if (state_ == CaptureFlowState::recording || state_ == CaptureFlowState::networkWait) {
        log::info(log::Domain::recording,
                  "the live stream stopped acknowledging audio; reconnecting");
        beginReconnect(e, true);
      }
      co_return true;
    }
    co_await sleepNS(ackPollNS);
    std::tie(largest, total) = outstanding();
    // Only a falling total restarts the 2 s window, so frames that merely stay outstanding cannot
    // prolong the wait.
    if (total < remembered) progress = leaseNowNS_() + ackProgressNS;
    if (!stream_->inFlight && total == 0) co_return true;
    remembered = total;
  }
}

// The new loop is bound to the current capture run; once captureRun_ differs it leaves by itself,
// even if its cancellation has not taken effect yet.
void NativeAudioFlowCoordinator::beginHeartbeat(std::int64_t e) {
  if (heartbeatTask_) heartbeatTask_->cancel();
  heartbeatTask_ = scope_.spawn(heartbeat(e, captureRun_));
}

Task<void> NativeAudioFlowCoordinator::heartbeat(std::int64_t e, std::optional<crypto::UUID> run) {
  // However the loop ends (cancelled by a pause or resume mid-request
  // included), its lease-update mark must not outlive it: the drain sends
  // nothing while the mark is set, and the lease refuses the next renewal
  // while one is pending.
  const std::uint64_t serial = ++nextHeartbeatSerial_;
  std::exception_ptr escaped;
  try {
    co_await heartbeatLoop(e, run, serial);
  } catch (...) {
    escaped = std::current_exception();
  }
  releaseLeaseUpdate(serial);
  if (escaped) std::rethrow_exception(escaped);
}

// Only the loop that last took the mark may clear it. If loop 4 has taken over, a late release
// from loop 3 sees owner 4 and leaves the newer request alone.
void NativeAudioFlowCoordinator::releaseLeaseUpdate(std::uint64_t serial) {
  if (leaseUpdateOwner_ != serial) return;
  leaseUpdateOwner_ = 0;
  if (!leaseUpdating_) return;
  leaseUpdating_ = false;
  if (lease_) lease_->abandonRequest();
  // Frames held back for the renewal may go now.
  if (stream_->drainWake) stream_->drainWake->notify();
}

Task<void> NativeAudioFlowCoordinator::heartbeatLoop(std::int64_t e,
                                                     std::optional<crypto::UUID> run,
                                                     std::uint64_t serial) {
  const CancellationToken cancellation = co_await currentCancellation();
  for (;;) {
    if (cancellation.isCancelled()) co_return;
    std::exception_ptr failure;
    std::optional<bool> endOfLease;  // set: the lease ended; the value allows local-only
    try {
      co_await sleepNS(heartbeatIntervalNS_);
      fence(e, cancellation);
      if (captureRun_ != run) co_return;
      if (controlAttempt_) continue;
      leaseUpdating_ = true;
      leaseUpdateOwner_ = serial;
      // Frames sent under the current lease are acknowledged before it is
      // renewed, unless the stream lets them flow through a renewal.
      if (!stream_->continuousLeaseRenewal &&
          !co_await awaitAcknowledgements(e, run, cancellation)) {
        leaseUpdating_ = false;
        co_return;
      }
      // The wait above may have suspended, so a control action may have begun or the lease gone
      // since the last check.
      if (controlAttempt_) {
        leaseUpdating_ = false;
        continue;
      }
      if (!lease_) {
        leaseUpdating_ = false;
        co_return;
      }
      // One id serves as the body's client_request_id, the request key and the match for the
      // reply, so a repeated send stays the same request.
      const crypto::UUID id = crypto::UUID::random();
      const std::int64_t sequence = lease_->request(id, leaseNowNS_());
      // Read before sending, so the spool renewal works from the time of the request and not of
      // its reply.
      const double spoolSent = spoolNow_();
      const std::string sid = sessionID();
      const std::int64_t generation = captureGeneration();
      const std::optional<std::string> path = CapturePath::heartbeat(sid);
      if (!path) throw AudioCaptureFailure(Kind::invalidState);
      const std::string idText = id.lowercaseString();
      const json body = {{"lease_version", lease_->version()},
                         {"heartbeat_seq", sequence},
                         {"client_request_id", idText}};
      json reply;
      bool conflict = false;
      try {
        // A transient failure is repeated with the same body and key while
        // the lease has time left; a conflict re-reads the session instead.
        auto sent = retryTransient(e, [this, path = *path, body, idText, e] {
          return request(path, "POST", body, idText, std::nullopt, e);
        });
        reply = co_await std::move(sent);
      } catch (...) {
        if (!leaseConflict(std::current_exception())) throw;
        conflict = true;
      }
      if (conflict) {
        // A conflict is worth a re-read only while the lease still has time; at the deadline
        // itself it counts as expired.
        if (!lease_ || leaseNowNS_() >= lease_->deadlineNS()) {
          throw AudioCaptureFailure(Kind::leaseExpired);
        }
        const json reread = co_await request(*CapturePath::session(sid), "GET", std::nullopt,
                                             std::nullopt, std::nullopt, e);
        if (captureRun_ != run || cancellation.isCancelled() || sessionID() != sid) co_return;
        const bool same = RecordingDiagnostics::stringEquals(reread, "id", sid) &&
                          RecordingDiagnostics::stringEquals(reread, "meeting_id", meetingID_) &&
                          RecordingDiagnostics::stringEquals(reread, "state", "ACTIVE") &&
                          RecordingDiagnostics::integer(reread, "capture_generation") == generation;
        if (!same) throw AudioCaptureFailure(Kind::leaseExpired);
        retainControlLease(reread);
        setSessionInfo(reread);
        leaseUpdating_ = false;
        // A chunk refused under the old lease may go out under this one.
        retention_->uploaderWake->notify();
        continue;
      }
      // A changed run or a cancelled task leaves quietly, and heartbeat() clears the mark; a
      // changed session or generation under the same run is an error.
      if (captureRun_ != run || cancellation.isCancelled()) co_return;
      if (sessionID() != sid || captureGeneration() != generation) {
        throw AudioCaptureFailure(Kind::staleEpoch);
      }
      // A reply to another request ends the lease without the local-only option.
      if (!RecordingDiagnostics::stringEquals(reply, "client_request_id", idText)) {
        endOfLease = false;
      } else if (!RecordingDiagnostics::stringEquals(reply, "required_action", "CONTINUE")) {
        // Local-only is allowed for STOP once the server's own clock has reached the expiry: 100
        // against 100 allows it, 100 against 101 or a missing time does not.
        const std::optional<double> now = instant(reply, "server_now");
        const std::optional<double> expires = instant(reply, "lease_expires_at");
        endOfLease = RecordingDiagnostics::stringEquals(reply, "required_action", "STOP") && now &&
                     expires && *now >= *expires;
      } else {
        // accept comes first because the capture deadline is read from the lease it updates.
        lease_->accept(id, RecordingDiagnostics::integer(reply, "heartbeat_seq"),
                       RecordingDiagnostics::integer(reply, "lease_version"), leaseNowNS_());
        if (capture_.epoch()) capture_.renewLease(lease_->deadlineNS());
        renewSpoolAuthorization(reply, sid, spoolSent);
        leaseUpdating_ = false;
        retention_->uploaderWake->notify();
        // A stream that is up again without a reconnect shows as recording.
        if (state_ == CaptureFlowState::networkWait && !stream_->retryAttempt && stream_->socket) {
          state_ = CaptureFlowState::recording;
          clearDelayNotice();
        }
        publish();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (endOfLease) {
      // The ended lease holds no heartbeat any more, and nothing waits for
      // one: leaving either set would hold back whatever runs next.
      if (lease_) lease_->abandonRequest();
      leaseUpdating_ = false;
      fail(std::make_exception_ptr(AudioCaptureFailure(Kind::leaseExpired)), e,
           FailureStage::heartbeat, run, false, *endOfLease);
      co_return;
    }
    if (failure) {
      if (captureRun_ == run && !cancellation.isCancelled()) {
        leaseUpdating_ = false;
        if (lease_) lease_->abandonRequest();
        fail(failure, e, FailureStage::heartbeat, run, false, true);
      }
      co_return;
    }
  }
}

}  // namespace norvale
