/*
 * Moves a recording onto a new capture session after its previous one expired. begin() sets a
 * record, suspends the stream and spawns a task that reads the meeting and the previous session,
 * reserves and opens a new one and has the host adopt it; without a local capture it also acquires
 * the sources before resuming. Failures that may pass lead to another round two seconds later.
 * Since the task can be overtaken at each await, it compares the record's id and the capture run
 * again afterwards. A session that was opened but can't be used is ended by a task of its own.
 */
#include "features/recording/coordinator/CaptureSessionReadmission.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "base/log/Log.h"
#include "features/recording/coordinator/CaptureSessionReadmissionHost.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/CaptureSessionRecords.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/rules/RecordingReservation.h"
#include "features/recording/stream/StreamRetry.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// Spent after a retryable failure, a version conflict or a lapsed lease; a reply whose session has
// already ended starts the next round without it.
constexpr std::uint64_t retryWaitNS = 2'000'000'000;
// Without a local capture nothing is being recorded while the service is
// asked again and again: after this long the recording ends instead.
constexpr std::uint64_t reacquireLimitNS = 600'000'000'000;

// False for a missing key, a value that is no string and text that is no UUID. The type is tested
// first because get_ref throws on a mismatch.
bool uuidText(const json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() &&
         crypto::UUID::parse(found->get_ref<const std::string&>()).has_value();
}

// With either code the meeting has changed since its version was read, which a new reservation
// puts right. Other 409 replies are left to StreamRetry.
bool versionConflict(const std::exception_ptr& error) {
  const auto* failure = exceptionAs<HTTPFailure>(error);
  return failure != nullptr && failure->status() == 409 &&
         (failure->safeCode() == "VERSION_CONFLICT" ||
          failure->safeCode() == "MEETING_VERSION_CONFLICT");
}

// An exception of another type has no kind and so compares unequal.
bool isKind(const std::exception_ptr& error, Kind kind) {
  return AudioCaptureFailure::kindOf(error) == kind;
}

}  // namespace

CaptureSessionReadmission::CaptureSessionReadmission(std::optional<InputRecovery>& inputRecovery,
                                                     CaptureSessionReadmissionHost& host,
                                                     TaskScope& scope)
    : inputRecovery_(inputRecovery), host_(host), scope_(scope) {}

void CaptureSessionReadmission::begin(std::int64_t e, std::optional<crypto::UUID> localEpoch) {
  const json* session = host_.sessionRecord();
  // A call that doesn't qualify is ignored without a failure. A held record turns a second begin()
  // away, so re-admissions don't overlap. Testing both ids here is what allows them to be read
  // below without further checks.
  if (!host_.current(e) || !host_.discarding() || record_ || session == nullptr ||
      !session->is_object() || session->empty() || !uuidText(*session, "id") ||
      !uuidText(*session, "device_id")) {
    return;
  }
  const std::optional<crypto::UUID> run = host_.captureRun();
  std::string previous = (*session)["id"].get<std::string>();
  std::string device = (*session)["device_id"].get<std::string>();
  const crypto::UUID id = crypto::UUID::random();
  // Has to be set before the task is spawned, because the task gives up once its id is no longer
  // held.
  record_ = RecordingReadmission{id, localEpoch, previous};
  host_.suspendStream(localEpoch.has_value());
  task_ = scope_.spawn(readmission(e, run, id, localEpoch, std::move(previous), std::move(device)));
}

void CaptureSessionReadmission::cancel() {
  // With the record gone the task finds itself overtaken at its next check, even if the
  // cancellation didn't interrupt what it was awaiting.
  record_.reset();
  if (task_) task_->cancel();
  task_.reset();
  // A recovery record the re-admission opened goes with it: left behind it
  // would hold every later END and reconnect.
  dropRecovery();
}

void CaptureSessionReadmission::dropRecovery() {
  // Clears just the record opened here: if an input recovery has put its own in its place, the ids
  // differ and that one stays.
  if (recoveryID_ && inputRecovery_ && inputRecovery_->id == *recoveryID_) inputRecovery_.reset();
  recoveryID_.reset();
}

// Whether the held session is one to end is decided from it and the session it was to replace.
// This comes before cancel(), which clears the record that names the previous session.
void CaptureSessionReadmission::stop(std::int64_t e) {
  const json* session = host_.sessionRecord();
  if (record_ && session != nullptr && session->is_object()) {
    const auto device = session->find("device_id");
    if (device != session->end() && device->is_string()) {
      endUnused(*session, record_->previousSession, device->get<std::string>(), e);
    }
  }
  cancel();
}

Task<void> CaptureSessionReadmission::readmission(std::int64_t e, std::optional<crypto::UUID> run,
                                                  crypto::UUID id,
                                                  std::optional<crypto::UUID> localEpoch,
                                                  std::string previousSession, std::string device) {
  const CancellationToken cancellation = co_await currentCancellation();
  const std::uint64_t startedNS = host_.leaseNowNS();
  // The capture epoch is part of this, so a local capture that appears, ends or is replaced
  // meanwhile also overtakes the task.
  const auto currentTask = [&] {
    return host_.current(e) && host_.captureRun() == run && still(id) &&
           host_.captureEpoch() == localEpoch && !cancellation.isCancelled();
  };
  // Every way out once the task has begun.
  const auto exitCheck = [&] {
    // Another re-admission may be under way by now, so an overtaken task leaves the recovery
    // record and the host alone.
    if (!still(id)) return;
    dropRecovery();
    if (host_.stoppedActing()) host_.invalidate();
  };
  const auto report = [&](std::exception_ptr error) { host_.fail(std::move(error), e, run); };
  const std::string meetingID = host_.meetingID();
  const std::optional<std::string> meetingPath = CapturePath::meeting(meetingID);
  const std::optional<std::string> previousPath = CapturePath::session(previousSession);
  const std::optional<std::string> openPath = CapturePath::captureSessions(meetingID);
  if (!meetingPath || !previousPath || !openPath) {
    report(std::make_exception_ptr(AudioCaptureFailure(Kind::invalidState)));
    exitCheck();
    co_return;
  }

  // Lives across rounds: after a failure such as a lost reply the same body goes out again under
  // the same key, so the service can recognise the repeat. Clearing it makes the next round read
  // the meeting again and draw a new key.
  std::optional<RecordingReservation> reservation;
  for (;;) {
    enum class Next { finished, meetingNow, waitThenMeeting, caught };
    // Each branch sets this as its last step, so an exception anywhere in the try leaves it at
    // `caught`.
    Next next = Next::caught;
    std::exception_ptr failure;
    try {
      if (!reservation) {
        if (!currentTask()) {
          exitCheck();
          co_return;
        }
        const json meeting =
            co_await host_.request(*meetingPath, "GET", std::nullopt, std::nullopt, e);
        if (!currentTask()) {
          exitCheck();
          co_return;
        }
        host_.checkMeeting(meeting);
        // Losing the transcript or playback right does not stop the
        // recording; losing raw audio, editing or management does.
        if (!host_.keepsCaptureGrants(meeting)) throw AudioCaptureFailure(Kind::interrupted);
        const json previous =
            co_await host_.request(*previousPath, "GET", std::nullopt, std::nullopt, e);
        if (!currentTask()) {
          exitCheck();
          co_return;
        }
        CaptureSessionRecords::verifyExpiredPrevious(previous, previousSession, meetingID, device);
        const std::int64_t version = RecordingDiagnostics::integer(meeting, "version");
        const std::uint64_t originNS = host_.nowNS();
        std::vector<std::string> sources = host_.sources();
        std::sort(sources.begin(), sources.end());
        RecordingReservation draft;
        draft.key = crypto::UUID::random().lowercaseString();
        draft.body = {{"expected_meeting_version", version},
                      {"device_id", device},
                      {"client_mono_origin_ns", std::to_string(originNS)},
                      {"sources", sources}};
        draft.originNS = originNS;
        // Taken from the lease clock, unlike originNS. Neither is renewed when the reservation is
        // sent again.
        draft.requestSentNS = host_.leaseNowNS();
        reservation = std::move(draft);
      }
      const json reply = co_await host_.openSession(*openPath, reservation->body, reservation->key,
                                                    [&currentTask] {
                                                      if (!currentTask())
                                                        throw AudioCaptureFailure(Kind::staleEpoch);
                                                    });
      if (!currentTask()) {
        // The reply is too late to be used, but the session it names may be open.
        endUnused(reply, previousSession, device, e);
        exitCheck();
        co_return;
      }
      try {
        CaptureSessionRecords::checkReadmissionReply(reply, previousSession, meetingID, device);
      } catch (...) {
        // A session the service opened for this request is not left to
        // run out its lease.
        endUnused(reply, previousSession, device, e);
        throw;
      }
      // There is nothing left to adopt, and the old key stands for this ended session, so the next
      // round starts at once with a new reservation.
      if (RecordingDiagnostics::stringEquals(reply, "state", "ENDED") ||
          RecordingDiagnostics::stringEquals(reply, "state", "ENDED_ABNORMAL")) {
        reservation.reset();
        next = Next::meetingNow;
      } else {
        bool leaseLapsed = false;
        try {
          host_.adopt(reply, *reservation, localEpoch);
        } catch (...) {
          // The new session is ended whatever adopt() threw. A lapsed lease then costs a wait and
          // a new reservation, while other failures go on to the outer handler.
          endUnused(reply, previousSession, device, e);
          if (!isKind(std::current_exception(), Kind::leaseExpired)) throw;
          leaseLapsed = true;
        }
        if (leaseLapsed) {
          reservation.reset();
          next = Next::waitThenMeeting;
        } else {
          if (!localEpoch) {
            // acquire() works under an input recovery record, so one is opened for it. A record
            // left from an earlier round is dropped first, and recoveryID_ marks the new one as
            // this task's own.
            if (still(id)) dropRecovery();
            const crypto::UUID recovery = crypto::UUID::random();
            inputRecovery_ = InputRecovery{recovery, std::nullopt};
            recoveryID_ = recovery;
            co_await host_.acquire(e);
          }
          next = Next::finished;
        }
      }
    } catch (...) {
      // Carried out of the handler because the wait that may follow needs co_await, which a catch
      // block can't contain.
      failure = std::current_exception();
    }

    if (next == Next::finished) {
      if (!still(id) || host_.captureRun() != run) {
        exitCheck();
        co_return;
      }
      dropRecovery();
      // Cleared before resume(), so that from there on stop() finds no session to end and begin()
      // can start another re-admission.
      record_.reset();
      task_.reset();
      host_.resume(e);
      co_return;
    }
    if (next == Next::meetingNow) {
      if (!currentTask()) {
        exitCheck();
        co_return;
      }
      continue;
    }
    if (next == Next::caught) {
      // A failure that reaches an overtaken task is dropped, not reported.
      if (!still(id) || host_.captureRun() != run || cancellation.isCancelled()) {
        exitCheck();
        co_return;
      }
      if (versionConflict(failure)) {
        // The body holds an outdated version and would meet the same conflict again. A retryable
        // failure, in contrast, keeps the reservation.
        reservation.reset();
      } else if (!StreamRetry::retryable(failure)) {
        report(failure);
        exitCheck();
        co_return;
      }
    }
    // Tested before the wait: a round that fails at 599 s still waits and asks again at 601 s, and
    // if that fails too the recording ends. With a local capture there is no such limit.
    if (!localEpoch && host_.leaseNowNS() - startedNS >= reacquireLimitNS) {
      report(std::make_exception_ptr(AudioCaptureFailure(Kind::interrupted)));
      exitCheck();
      co_return;
    }
    std::exception_ptr waitFailure;
    try {
      co_await host_.sleepNS(retryWaitNS);
    } catch (...) {
      waitFailure = std::current_exception();
    }
    if (waitFailure) {
      // A wait broken off by cancellation stays silent; otherwise a failed wait ends the
      // recording.
      if (still(id) && host_.captureRun() == run && !cancellation.isCancelled()) {
        report(waitFailure);
      }
      exitCheck();
      co_return;
    }
    // With a reservation in hand the next round goes straight to openSession(), skipping the check
    // made before the meeting is read, so the time asleep is covered here.
    if (!currentTask()) {
      exitCheck();
      co_return;
    }
  }
}

void CaptureSessionReadmission::endUnused(const json& record, const std::string& previousSession,
                                          const std::string& device, std::int64_t e) {
  std::optional<CaptureSessionRecords::UnusedSessionEnd> end =
      CaptureSessionRecords::unusedSessionEnd(record, previousSession, host_.meetingID(), device);
  if (!end) return;
  // Not kept in task_, so cancel() doesn't stop it; stop() depends on this, as it cancels right
  // after calling here.
  scope_.spawn(sendUnusedEnd(e, std::move(end->id), std::move(end->body)));
}

Task<void> CaptureSessionReadmission::sendUnusedEnd(std::int64_t e, std::string id, json body) {
  // The task may run well after it was spawned, so the epoch is asked again and nothing is sent
  // once it has passed.
  if (!host_.current(e)) co_return;
  const std::optional<std::string> path = CapturePath::control(id);
  if (!path) co_return;
  std::exception_ptr failure;
  try {
    co_await host_.request(*path, "POST", std::move(body), crypto::UUID::random().lowercaseString(),
                           e);
  } catch (...) {
    failure = std::current_exception();
  }
  // Not repeated: the session's lease ends it on the service anyway.
  if (failure) log::caught(log::Domain::recording, "ending an unused capture session", failure);
}

}  // namespace norvale
