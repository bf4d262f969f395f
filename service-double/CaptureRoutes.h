#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale::servicedouble {

class MeetingStore;
class ServiceDouble;
class SessionAccounts;

// The double's capture sessions and the toggles tests set on them. A session
// is ACTIVE with capture "RECORDING" or "PAUSED", then ENDED (or
// ENDED_ABNORMAL) with capture "COMPLETED"; its "version", "lease_version"
// and "heartbeat_seq" never go down, and a lease runs 60 s from the
// service's clock. Thread-safe: handlers use it on the serving thread, tests
// on their own.
class CaptureStore {
 public:
  CaptureStore();
  ~CaptureStore();
  CaptureStore(const CaptureStore&) = delete;
  CaptureStore& operator=(const CaptureStore&) = delete;

  // The meeting's audio-readiness reply; by default recording and keeping
  // audio are both ready.
  void setReadiness(const std::string& meetingID, nlohmann::json reply);
  // Every control is refused with 409 CAPTURE_CONTROL_PENDING while set.
  void setControlPending(bool pending);
  // The next END ends the session abnormally with this finalization code.
  void endNextAbnormally(std::string code);
  // What an END that asks for a summary names: "dispatch" (a
  // "summary_dispatch" that stays "PENDING", the default), "job" (a
  // "summary_job_id") or "none".
  void setEndSummary(std::string kind);
  // From now on an END that asks for a summary reports the service's
  // dispatch as "PENDING" for `pendingReads` reads of the session, then as
  // "JOB_CREATED" with the job `createJob` makes for the meeting (called
  // with the store's lock held; it must not call back into this store).
  void setSummaryDispatch(int pendingReads,
                          std::function<std::string(const std::string& meetingID)> createJob);
  // The "required_action" of the heartbeats that follow ("CONTINUE" by
  // default).
  void setHeartbeatAction(std::string action);
  // What new and existing session records say in "direct_stt_available"
  // and "direct_stt_retained_available" (false by default: the relay).
  void setDirectSttAvailability(bool available, bool retainedAvailable);
  // What the session's record says in "stream_checkpoints" from now on (the
  // capture stream socket keeps it in step with the audio it admitted).
  void setStreamCheckpoints(const std::string& sessionID, nlohmann::json checkpoints);
  // Ends a session as the service would on its own, without a control.
  void endSession(const std::string& sessionID, const std::string& state);
  // Ends a session as its lease running out does: ENDED_ABNORMAL, ended at
  // its lease expiry.
  void expireSession(const std::string& sessionID);
  // Moves the service's clock (its "server_now" and the times it derives
  // from it) on by `seconds`.
  void shiftClock(std::int64_t seconds);

  // The service's clock in seconds since the epoch (the wall clock unless
  // set). A session whose lease passed without a heartbeat ends as
  // expireSession ends it, seen at the next request or read.
  void setClock(std::function<std::int64_t()> nowSeconds);

  std::optional<nlohmann::json> session(const std::string& sessionID) const;
  int sessionCount() const;

 private:
  friend std::shared_ptr<CaptureStore> installCaptureRoutes(ServiceDouble&,
                                                            std::shared_ptr<SessionAccounts>,
                                                            std::shared_ptr<MeetingStore>);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs the recording endpoints over the meetings of `meetings`, each
// answering only a request that carries a live bearer of `accounts`:
//   GET   /v1/meetings/{id}/audio-readiness -> readiness
//   PATCH /v1/meetings/{id}/audio-policy    {"expected_version","policy"} -> M
//   POST  /v1/meetings/{id}/capture-sessions
//         {"expected_meeting_version","device_id","client_mono_origin_ns","sources"} -> S
//   GET   /v1/capture-sessions/{sid}        -> S
//   POST  /v1/capture-sessions/{sid}/control   {"expected_session_version",
//         "expected_capture_state","action","reason", optional "input_unconfirmed",
//         "direct_stt","relay_input_end_request_id","summary_choice"} -> S
//   POST  /v1/capture-sessions/{sid}/heartbeat {"lease_version","heartbeat_seq",
//         "client_request_id"} -> {"client_request_id","required_action",
//         "heartbeat_seq","lease_version","server_now","lease_expires_at"}
// Bodies must carry exactly those keys (400 INVALID_REQUEST otherwise);
// writes replay by Idempotency-Key (the double's store).
std::shared_ptr<CaptureStore> installCaptureRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts,
                                                   std::shared_ptr<MeetingStore> meetings);

}  // namespace norvale::servicedouble
