/*
 * Gets a recording going again under a new service session once the previous one has expired.
 * beginRecordingReadmission halts streaming, stores a RecordingReadmission and spawns readmission,
 * which rereads the meeting and the old session, posts a reservation and tries again after
 * retryable failures. An accepted reply goes through adoptRecordingReadmission, which installs the
 * lease, session and a fresh stream. The stored id ties the task to its request: once
 * cancelRecordingReadmission clears it, the task ends at its next check. Without a running local
 * capture, input is also acquired again before the recording resumes.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorResilienceState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/direct-stt/DirectSttFinalBuffer.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/panel/rules/AudioPanelAccess.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/CaptureSessionRecords.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/rules/RecordingReservation.h"
#include "features/recording/stream/StreamRetry.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace recording_readmission {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

constexpr std::uint64_t retryWaitNS = 2'000'000'000;
// Without a local capture nothing is being recorded while the service is
// asked again and again: after this long the recording ends instead.
constexpr std::uint64_t reacquireLimitNS = 600'000'000'000;

// A missing key, a null or a number gives false; the type test comes first because get_ref throws
// on a non-string.
bool uuidText(const json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() &&
         crypto::UUID::parse(found->get_ref<const std::string&>()).has_value();
}

// A 409 with one of these two codes means the meeting's version moved on since it was read, so
// readmission drops its reservation and reads the meeting again. A 409 with another code is left
// to StreamRetry::retryable.
bool versionConflict(const std::exception_ptr& error) {
  const auto* failure = exceptionAs<HTTPFailure>(error);
  return failure != nullptr && failure->status() == 409 &&
         (failure->safeCode() == "VERSION_CONFLICT" ||
          failure->safeCode() == "MEETING_VERSION_CONFLICT");
}

bool isKind(const std::exception_ptr& error, Kind kind) {
  return AudioCaptureFailure::kindOf(error) == kind;
}

}  // namespace recording_readmission

bool NativeAudioFlowCoordinator::readmissionPending() const {
  return resilience_->recordingReadmission.has_value();
}

// Does nothing unless the coordinator may act, e is current, the policy is discard, no
// re-admission is pending and the session record holds usable ids. localEpoch names a capture
// still running on the device; empty means input must be acquired again.
void NativeAudioFlowCoordinator::beginRecordingReadmission(std::int64_t e,
                                                           std::optional<crypto::UUID> localEpoch) {
  using namespace recording_readmission;
  if (!valid_ || !canAct_() || e != epoch_ || policy_ != "DISCARD" ||
      resilience_->recordingReadmission || !sessionInfo_ || !sessionInfo_->is_object() ||
      sessionInfo_->empty() || !uuidText(*sessionInfo_, "id") ||
      !uuidText(*sessionInfo_, "device_id")) {
    return;
  }
  const std::optional<crypto::UUID> run = captureRun_;
  const std::string previous = (*sessionInfo_)["id"].get<std::string>();
  const std::string device = (*sessionInfo_)["device_id"].get<std::string>();
  const crypto::UUID id = crypto::UUID::random();
  // Stored before the task is spawned: the task compares this id with its own and would take
  // itself for cancelled if the record were not there.
  resilience_->recordingReadmission = RecordingReadmission{id, localEpoch, previous};
  reconnect_->withdraw();
  heartbeat_->cancel();
  heartbeat_->clearRenewal();
  stream_->inFlight = false;
  if (stream_->directFinalBuffer) {
    stream_->directFinalBuffer->pending.clear();
    stream_->directFinalBuffer.reset();
  }
  closeSocket();
  markInputGap();
  stream_->partial.clear();
  stream_->partialPosition.reset();
  busy_ = false;
  state_ = CaptureFlowState::networkWait;
  status_ = localEpoch ? "端末の音声入力は続いています。接続が戻りしだい文字起こしを再開します。"
                       : "音声入力を再開するため、接続を確認しています。";
  publish();
  resilience_->readmissionTask =
      scope_.spawn(readmission(e, run, id, localEpoch, previous, device));
}

void NativeAudioFlowCoordinator::cancelRecordingReadmission() {
  // Cleared first, so that stillThis fails in the task even if it resumes before it notices the
  // cancellation.
  resilience_->recordingReadmission.reset();
  if (resilience_->readmissionTask) resilience_->readmissionTask->cancel();
  resilience_->readmissionTask.reset();
  // A recovery record the re-admission opened goes with it: left behind it
  // would hold every later END and reconnect.
  if (resilience_->readmissionRecovery && resilience_->inputRecovery &&
      resilience_->inputRecovery->id == *resilience_->readmissionRecovery) {
    resilience_->inputRecovery.reset();
  }
  resilience_->readmissionRecovery.reset();
}

// Runs until the recording resumes, the request goes stale or a failure is final. The reservation
// carries over between passes: while it is kept, the next pass resends the same body under the
// same key; once reset, the next pass starts by reading the meeting again.
Task<void> NativeAudioFlowCoordinator::readmission(std::int64_t e, std::optional<crypto::UUID> run,
                                                   crypto::UUID id,
                                                   std::optional<crypto::UUID> localEpoch,
                                                   std::string previousSession,
                                                   std::string device) {
  using namespace recording_readmission;
  const CancellationToken cancellation = co_await currentCancellation();
  const std::uint64_t startedNS = leaseNowNS_();
  const auto stillThis = [&] {
    return resilience_->recordingReadmission && resilience_->recordingReadmission->id == id;
  };
  // Checked again after awaits, since a stop, a new run or a changed capture can come in between.
  // An empty localEpoch also demands that no capture has started meanwhile.
  const auto currentTask = [&] {
    return current(e) && captureRun_ == run && stillThis() && capture_.epoch() == localEpoch &&
           !cancellation.isCancelled();
  };
  const auto dropRecovery = [&] {
    // The id comparison leaves alone an input recovery opened by other code in the meantime.
    if (resilience_->readmissionRecovery && stillThis() && resilience_->inputRecovery &&
        resilience_->inputRecovery->id == *resilience_->readmissionRecovery) {
      resilience_->inputRecovery.reset();
    }
    if (stillThis()) resilience_->readmissionRecovery.reset();
  };
  // Every way out once the task has begun.
  const auto exitCheck = [&] {
    dropRecovery();
    // Handles a right to act that was lost during a wait. A cancelled or replaced task fails
    // stillThis and so cannot invalidate the state of its successor.
    if (stillThis() && valid_ && !canAct_()) invalidate();
  };
  const auto report = [&](std::exception_ptr error) {
    fail(std::move(error), e, FailureStage::session, run, false, false);
  };
  const std::optional<std::string> meetingPath = CapturePath::meeting(meetingID_);
  const std::optional<std::string> previousPath = CapturePath::session(previousSession);
  const std::optional<std::string> openPath = CapturePath::captureSessions(meetingID_);
  if (!meetingPath || !previousPath || !openPath) {
    report(std::make_exception_ptr(AudioCaptureFailure(Kind::invalidState)));
    exitCheck();
    co_return;
  }

  std::optional<RecordingReservation> reservation;
  for (;;) {
    // co_await is not allowed inside a catch handler, so a pass records its outcome here and the
    // waiting happens after the try block. The starting value, caught, stands when an exception
    // skips the assignments.
    enum class Next { finished, meetingNow, waitThenMeeting, caught };
    Next next = Next::caught;
    std::exception_ptr failure;
    try {
      if (!reservation) {
        if (!currentTask()) {
          exitCheck();
          co_return;
        }
        const json meeting =
            co_await request(*meetingPath, "GET", std::nullopt, std::nullopt, std::nullopt, e);
        if (!currentTask()) {
          exitCheck();
          co_return;
        }
        CaptureSessionRecords::checkReadmissionMeeting(meeting, meetingID_, workspaceID_,
                                                       recordingMeetingGeneration_);
        // Losing the transcript or playback right does not stop the
        // recording; losing raw audio, editing or management does.
        if (AudioPanelAccess(meeting).removesCaptureOrDocumentGrant(access_)) {
          throw AudioCaptureFailure(Kind::interrupted);
        }
        const json previous =
            co_await request(*previousPath, "GET", std::nullopt, std::nullopt, std::nullopt, e);
        if (!currentTask()) {
          exitCheck();
          co_return;
        }
        CaptureSessionRecords::verifyExpiredPrevious(previous, previousSession, meetingID_, device);
        const std::int64_t version = RecordingDiagnostics::integer(meeting, "version");
        const std::uint64_t originNS = nowNS_();
        std::vector<std::string> sources;
        for (AudioSource source : sources_) sources.emplace_back(rawValue(source));
        std::sort(sources.begin(), sources.end());
        RecordingReservation draft;
        draft.key = crypto::UUID::random().lowercaseString();
        draft.body = {{"expected_meeting_version", version},
                      {"device_id", device},
                      {"client_mono_origin_ns", std::to_string(originNS)},
                      {"sources", sources}};
        draft.originNS = originNS;
        // Set once per reservation. If the request goes out at 10 s, fails, and is repeated at 13
        // s, the lease still counts from 10 s, the earliest moment the service can have granted
        // it.
        draft.requestSentNS = leaseNowNS_();
        reservation = std::move(draft);
      }
      const json reply = co_await api_->call(*openPath, "POST", reservation->body, reservation->key,
                                             {}, [&currentTask] {
                                               if (!currentTask())
                                                 throw AudioCaptureFailure(Kind::staleEpoch);
                                             });
      // The service may have opened a session although this task no longer wants it, so that
      // session is ended before leaving.
      if (!currentTask()) {
        endUnusedReadmission(reply, previousSession, device, e);
        exitCheck();
        co_return;
      }
      try {
        CaptureSessionRecords::checkReadmissionReply(reply, previousSession, meetingID_, device);
      } catch (...) {
        // A session the service opened for this request is not left to
        // run out its lease.
        endUnusedReadmission(reply, previousSession, device, e);
        throw;
      }
      if (RecordingDiagnostics::stringEquals(reply, "state", "ENDED") ||
          RecordingDiagnostics::stringEquals(reply, "state", "ENDED_ABNORMAL")) {
        // The session behind this key is already over, so the next pass needs a new key and a
        // fresh meeting version. Nothing failed, so it starts without the wait.
        reservation.reset();
        next = Next::meetingNow;
      } else {
        bool leaseLapsed = false;
        try {
          adoptRecordingReadmission(reply, *reservation, localEpoch);
        } catch (...) {
          endUnusedReadmission(reply, previousSession, device, e);
          // A lease already expired on adoption is worth another request, with a new reservation
          // after the wait. Other failures go to the outer handler.
          if (!isKind(std::current_exception(), Kind::leaseExpired)) throw;
          leaseLapsed = true;
        }
        if (leaseLapsed) {
          reservation.reset();
          next = Next::waitThenMeeting;
        } else {
          if (!localEpoch) {
            // An earlier pass may have left its record here when acquire failed. The new id is
            // noted in readmissionRecovery so that cancelling or leaving removes exactly this
            // record.
            dropRecovery();
            const crypto::UUID recovery = crypto::UUID::random();
            resilience_->inputRecovery = InputRecovery{recovery, std::nullopt};
            resilience_->readmissionRecovery = recovery;
            co_await acquire(e, true);
          }
          next = Next::finished;
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }

    if (next == Next::finished) {
      // currentTask would not do here: with an empty localEpoch it fails as soon as the capture
      // has an epoch.
      if (!stillThis() || captureRun_ != run) {
        exitCheck();
        co_return;
      }
      // Must precede the reset below, because dropRecovery does nothing once stillThis is false.
      dropRecovery();
      resilience_->recordingReadmission.reset();
      resilience_->readmissionTask.reset();
      failureStage_ = FailureStage::recording;
      status_ = "録音と文字起こしを再開しました。つながっていなかった区間には欠落があります。";
      heartbeat_->begin(e, captureRun_);
      if (const std::optional<crypto::UUID> captureEpoch = capture_.epoch()) {
        monitorLiveBacklog(e, *captureEpoch);
      }
      publish();
      reconnect_->begin(e, false);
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
      if (!stillThis() || captureRun_ != run || cancellation.isCancelled()) {
        exitCheck();
        co_return;
      }
      if (versionConflict(failure)) {
        // A body that expects version 7 cannot succeed once the meeting is at 8. Other retryable
        // failures keep the reservation, because the first request may have reached the service
        // without its answer getting back.
        reservation.reset();
      } else if (!StreamRetry::retryable(failure)) {
        report(failure);
        exitCheck();
        co_return;
      }
    }
    // Tested before the wait: at 599 s another wait and attempt still follow, at 600 s the
    // recording ends as interrupted. With a running local capture this limit does not apply.
    if (!localEpoch && leaseNowNS_() - startedNS >= reacquireLimitNS) {
      report(std::make_exception_ptr(AudioCaptureFailure(Kind::interrupted)));
      exitCheck();
      co_return;
    }
    std::exception_ptr waitFailure;
    try {
      co_await sleepNS(retryWaitNS);
    } catch (...) {
      waitFailure = std::current_exception();
    }
    if (waitFailure) {
      if (stillThis() && captureRun_ == run && !cancellation.isCancelled()) report(waitFailure);
      exitCheck();
      co_return;
    }
    if (!currentTask()) {
      exitCheck();
      co_return;
    }
  }
}

// Checks the reply and builds the lease before the assignments, so a wrong state, an unreadable
// number or an expired lease leaves originNS_, the session record and lease_ as they were. The
// exception reaches readmission, which then ends the opened session.
void NativeAudioFlowCoordinator::adoptRecordingReadmission(const nlohmann::json& reply,
                                                           const RecordingReservation& draft,
                                                           std::optional<crypto::UUID> localEpoch) {
  using namespace recording_readmission;
  if (!RecordingDiagnostics::stringEquals(reply, "state", "ACTIVE") ||
      !RecordingDiagnostics::stringEquals(reply, "capture_state", "RECORDING")) {
    throw AudioCaptureFailure(Kind::invalidReceipt);
  }
  const std::uint64_t receivedNS = leaseNowNS_();
  const std::int64_t version = RecordingDiagnostics::integer(reply, "lease_version");
  const std::int64_t sequence = RecordingDiagnostics::integer(reply, "heartbeat_seq");
  // A retried request dates the lease from its first send.
  const CaptureLease lease(version, sequence, draft.requestSentNS, receivedNS);
  if (localEpoch) {
    capture_.buffer().readmitAfterLocalOnly(*localEpoch, lease.deadlineNS(), nowNS_(), receivedNS);
    capture_.buffer().armLocalOnlyOnLeaseExpiration(*localEpoch, AudioRetentionPolicy::discard,
                                                    receivedNS);
  }
  originNS_ = draft.originNS;
  setSessionInfo(reply);
  lease_ = lease;
  resetStream();
  // The argument is true when the device's capture ran on through the gap and false when input is
  // about to be acquired anew.
  stream_->timeline.emplace(localEpoch.has_value());
  captureInputUnconfirmed_ = false;
}

}  // namespace norvale
