/*
 * Serves the recording endpoints of the service double from JSON records held in memory. A wrapper
 * around each route resolves the bearer, takes the store's mutex, ends sessions whose lease has
 * lapsed, parses the body and then runs the route's handler with the lock still held. Handlers
 * check existence first, then the shape of the body, then versions and state, and write only once
 * nothing can refuse. The setters tests call take the same mutex, so a toggle changes between two
 * requests and not in the middle of one. Session records are answered as they are stored, while
 * lease deadlines are also kept as integers for comparing.
 */
#include "service-double/CaptureRoutes.h"

#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/RouteHelpers.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

// Formats epoch seconds as UTC text in whole seconds: 1800000000 gives "2027-01-15T08:00:00Z".
// gmtime_r fills the caller's struct, so no static buffer is shared between threads.
std::string instant(std::int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

using route_helpers::exactKeys;

using route_helpers::canonicalUUID;

// Checks the form only and converts nothing: "123" and "007" pass, while the JSON number 123, "",
// "-1" and a text of 21 digits fail.
bool decimalDigits(const json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Accepts one or two different sources in either order. For ["MIC", "MIC"] the second insert finds
// the value already there and the list is refused.
bool validSources(const json& value) {
  if (!value.is_array() || value.empty() || value.size() > 2) return false;
  std::set<std::string> seen;
  for (const json& source : value) {
    // A value that isn't a string differs from both names and is refused here, so the
    // get<std::string>() below can't throw on a type mismatch.
    if (source != "MIC" && source != "SYSTEM") return false;
    if (!seen.insert(source.get<std::string>()).second) return false;
  }
  return true;
}

}  // namespace

// Holds everything the store knows. Its methods take no lock: the caller must already hold
// `mutex`, which isn't recursive, so locking it again in here would hang or worse.
class CaptureStore::Impl {
 public:
  mutable std::mutex mutex;
  // Keyed by meeting. A meeting without an entry gets the default reply of the readiness route.
  std::map<std::string, json> readiness;
  // Keyed by the record's own "id". Ended sessions stay in the map, so they can still be read.
  std::map<std::string, json> sessions;
  bool controlPending = false;
  // Used once: the first END to succeed takes the code and clears it, whichever session it ends.
  std::optional<std::string> abnormalCode;
  // Looked at only while `createSummaryJob` is empty. A value other than "dispatch" or "job" adds
  // no summary fields to the record.
  std::string endSummary = "dispatch";
  std::string heartbeatAction = "CONTINUE";
  bool directSttAvailable = false;
  bool directSttRetainedAvailable = false;
  int requestCounter = 0;
  // The starting count copied for a session at its END; changing it later doesn't touch sessions
  // that are already counting.
  int dispatchPendingReads = 0;
  std::function<std::string(const std::string&)> createSummaryJob;
  // Reads left for each session whose summary job is still to be made. An entry appears at END and
  // goes when the job is created.
  std::map<std::string, int> pendingDispatchReads;

  // Numbers the refusals in hexadecimal, so the IDs are predictable: the first ends in
  // 000000000001, the tenth in 00000000000a. The buffer holds the 36 characters of a UUID and the
  // closing null. The counter is plain, so the lock must be held.
  std::string nextRequestID() {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", ++requestCounter);
    return text;
  }
  Reply refuse(int status, const std::string& code) {
    return Reply::error(status, code, nextRequestID());
  }

  // Kept apart from `clockShift`, so replacing the clock leaves an earlier shift in force. now()
  // calls it without a check, so it must hold a callable function.
  std::function<std::int64_t()> clock = [] {
    return static_cast<std::int64_t>(std::time(nullptr));
  };
  // Moved on by what tests asked for, on top of `clock`.
  std::int64_t clockShift = 0;
  // The service's clock.
  std::int64_t now() const { return clock() + clockShift; }
  // When each session's lease runs out, on `now()`.
  std::map<std::string, std::int64_t> leaseDeadlines;

  // An ended session keeps its retained audio for seven days.
  void markEnded(json& session) const {
    // One reading feeds both fields, so they lie exactly 604800 s (7 x 86400) apart even if the
    // clock ticks in between. The `this->` is needed because the local variable hides the method.
    const std::int64_t now = this->now();
    session["server_now"] = instant(now);
    session["retention_until"] = instant(now + 604800);
  }

  // Writes the expiry twice: as text for clients and as a number for expireLapsed. Both must
  // change together, or a session would end at another time than its record says. The record needs
  // its "id" beforehand, as that is the key of the deadline.
  void renewLease(json& session) {
    const std::int64_t now = this->now();
    session["server_now"] = instant(now);
    session["lease_expires_at"] = instant(now + 60);
    leaseDeadlines[session["id"].get<std::string>()] = now + 60;
  }

  // The lease ran out: the session ends abnormally, at its lease expiry,
  // and like any ended session keeps its audio seven days from its end.
  void expire(json& session) const {
    session["state"] = "ENDED_ABNORMAL";
    session["capture_state"] = "COMPLETED";
    // Takes the published expiry instead of the present time, so a lapse noticed minutes later
    // still ends the session when the lease did.
    session["ended_at"] = session["lease_expires_at"];
    const std::int64_t now = this->now();
    const auto deadline = leaseDeadlines.find(session["id"].get<std::string>());
    // Retention counts from the deadline too; the present time stands in only for a session
    // without one. A lease that ended at 1800000060 and is noticed at 1800000100 keeps its audio
    // until 1800000060 + 604800.
    const std::int64_t endedAt = deadline != leaseDeadlines.end() ? deadline->second : now;
    session["server_now"] = instant(now);
    session["retention_until"] = instant(endedAt + 604800);
    session["version"] = session["version"].get<std::int64_t>() + 1;
  }

  // Ends every active session whose lease passed without a heartbeat.
  void expireLapsed() {
    const std::int64_t now = this->now();
    for (auto& [sid, session] : sessions) {
      const auto deadline = leaseDeadlines.find(sid);
      // The deadline itself already counts as lapsed: a lease taken at 0 holds at 59 and is gone
      // at 60. Deadlines stay in their map after a session ends, so the ACTIVE test is what keeps
      // an ended session from being ended again with a new version.
      if (session["state"] == "ACTIVE" && deadline != leaseDeadlines.end() &&
          now >= deadline->second) {
        expire(session);
      }
    }
  }
};

CaptureStore::CaptureStore() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
CaptureStore::~CaptureStore() = default;

// The reply is sent whole and isn't merged with the default, so it must carry every field the
// test's client reads.
void CaptureStore::setReadiness(const std::string& meetingID, json reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->readiness[meetingID] = std::move(reply);
}

void CaptureStore::setControlPending(bool pending) {
  std::lock_guard lock(impl_->mutex);
  impl_->controlPending = pending;
}

void CaptureStore::endNextAbnormally(std::string code) {
  std::lock_guard lock(impl_->mutex);
  impl_->abnormalCode = std::move(code);
}

// Applies to sessions ended from now on. While a function is set here, it takes precedence over
// setEndSummary.
void CaptureStore::setSummaryDispatch(
    int pendingReads, std::function<std::string(const std::string& meetingID)> createJob) {
  std::lock_guard lock(impl_->mutex);
  impl_->dispatchPendingReads = pendingReads;
  impl_->createSummaryJob = std::move(createJob);
}

void CaptureStore::setEndSummary(std::string kind) {
  std::lock_guard lock(impl_->mutex);
  impl_->endSummary = std::move(kind);
}

void CaptureStore::setHeartbeatAction(std::string action) {
  std::lock_guard lock(impl_->mutex);
  impl_->heartbeatAction = std::move(action);
}

// The stored flags seed sessions created later, and the loop brings existing records, ended ones
// included, into line. Their "version" stays as it is.
void CaptureStore::setDirectSttAvailability(bool available, bool retainedAvailable) {
  std::lock_guard lock(impl_->mutex);
  impl_->directSttAvailable = available;
  impl_->directSttRetainedAvailable = retainedAvailable;
  for (auto& [sid, session] : impl_->sessions) {
    session["direct_stt_available"] = available;
    session["direct_stt_retained_available"] = retainedAvailable;
  }
}

// An unknown session is ignored without an error. The "version" isn't raised, so a control
// prepared before a checkpoint change still matches.
void CaptureStore::setStreamCheckpoints(const std::string& sessionID, json checkpoints) {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->sessions.find(sessionID);
  if (found != impl_->sessions.end()) found->second["stream_checkpoints"] = std::move(checkpoints);
}

// Writes `state` as given and does nothing for an unknown session. The lease deadline stays
// behind, but expireLapsed passes over a session that is no longer ACTIVE.
void CaptureStore::endSession(const std::string& sessionID, const std::string& state) {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->sessions.find(sessionID);
  if (found == impl_->sessions.end()) return;
  found->second["state"] = state;
  found->second["capture_state"] = "COMPLETED";
  impl_->markEnded(found->second);
  found->second["version"] = found->second["version"].get<std::int64_t>() + 1;
}

// Uses the same steps as a real lapse but without looking at the clock, so a test needn't move
// time first.
void CaptureStore::expireSession(const std::string& sessionID) {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->sessions.find(sessionID);
  if (found == impl_->sessions.end()) return;
  impl_->expire(found->second);
}

// The function is called with the store's lock held, so it must not call back into the store.
// Leases already granted keep their deadlines and are measured against the new clock.
void CaptureStore::setClock(std::function<std::int64_t()> nowSeconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->clock = std::move(nowSeconds);
}

// Shifts add up: two calls with 30 carry a fresh lease to its end.
void CaptureStore::shiftClock(std::int64_t seconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->clockShift += seconds;
}

// Sweeps lapsed leases first, so a test sees an expiry without sending a request; a const method
// can do so because constness doesn't pass through the pointer to Impl. The result is a copy, good
// after the lock is released. Unlike the GET route, it doesn't bring a pending summary job nearer.
std::optional<json> CaptureStore::session(const std::string& sessionID) const {
  std::lock_guard lock(impl_->mutex);
  impl_->expireLapsed();
  auto found = impl_->sessions.find(sessionID);
  if (found == impl_->sessions.end()) return std::nullopt;
  return found->second;
}

// Counts ended sessions as well, since none are removed.
int CaptureStore::sessionCount() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->sessions.size());
}

// The routes share ownership of the store, so it lives as long as they do, even if the caller
// drops the returned pointer.
std::shared_ptr<CaptureStore> installCaptureRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts,
                                                   std::shared_ptr<MeetingStore> meetings) {
  auto store = std::make_shared<CaptureStore>();
  using Handle = std::function<Reply(CaptureStore::Impl&, const std::string& user, const Request&,
                                     const json& body)>;
  const auto route = [&service, store, accounts](std::string method, std::string path,
                                                 Handle handle) {
    service.route(method, path, [store, accounts, handle](const Request& request) {
      const std::optional<std::string> user = accounts->userOf(request);
      CaptureStore::Impl& impl = *store->impl_;
      std::lock_guard lock(impl.mutex);
      // Tested only after locking, because refuse() advances the shared request counter.
      if (!user) return impl.refuse(401, "UNAUTHENTICATED");
      // Runs before the handler, which can then rely on "state" alone and needs no look at the
      // clock.
      impl.expireLapsed();
      json body;
      if (!request.body.empty()) {
        // With exceptions turned off, text that isn't JSON comes back as a discarded value. An
        // empty body skips this and reaches the handler as null.
        body = json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return impl.refuse(400, "INVALID_REQUEST");
      }
      // The lock is still held, so a handler must work on `impl` and not call the store's public
      // methods, which would lock the same mutex again.
      return handle(impl, *user, request, body);
    });
  };

  route("GET", "/v1/meetings/{id}/audio-readiness",
        [meetings](CaptureStore::Impl& impl, const std::string& user, const Request& request,
                   const json&) {
          const std::string& id = request.pathParams.at("id");
          if (!meetings->meeting(id, user)) return impl.refuse(404, "NOT_FOUND");
          auto found = impl.readiness.find(id);
          if (found != impl.readiness.end()) return Reply::json(200, found->second);
          return Reply::json(200, {{"can_record", true},
                                   {"can_retain", true},
                                   {"recording_reason", "READY"},
                                   {"retention_reason", "READY"}});
        });

  route("PATCH", "/v1/meetings/{id}/audio-policy",
        [meetings](CaptureStore::Impl& impl, const std::string& user, const Request& request,
                   const json& body) {
          const std::string& id = request.pathParams.at("id");
          const std::optional<json> meeting = meetings->meeting(id, user);
          if (!meeting) return impl.refuse(404, "NOT_FOUND");
          // The key check must come first: operator[] on a const json object is undefined for a
          // missing key, and the short circuit keeps the later reads from running.
          if (!exactKeys(body, {"expected_version", "policy"}, {}) ||
              !integer(body["expected_version"], 1, kMaxSafeInteger) ||
              (body["policy"] != "RETAIN" && body["policy"] != "DISCARD")) {
            return impl.refuse(400, "INVALID_REQUEST");
          }
          if ((*meeting)["version"] != body["expected_version"]) {
            return impl.refuse(409, "MEETING_VERSION_CONFLICT");
          }
          // Once locked, only a different policy is refused; sending the fixed one again goes
          // through.
          if (!(*meeting)["audio_policy_locked_at"].is_null() &&
              (*meeting)["audio_policy"] != body["policy"]) {
            return impl.refuse(409, "AUDIO_POLICY_LOCKED");
          }
          meetings->setAudioPolicy(id, body["policy"], false);
          // Reads the meeting again, as `meeting` was fetched before the change.
          return Reply::json(200, *meetings->meeting(id, user));
        });

  route(
      "POST", "/v1/meetings/{id}/capture-sessions",
      [meetings](CaptureStore::Impl& impl, const std::string& user, const Request& request,
                 const json& body) {
        const std::string& id = request.pathParams.at("id");
        const std::optional<json> meeting = meetings->meeting(id, user);
        if (!meeting) return impl.refuse(404, "NOT_FOUND");
        // "client_mono_origin_ns" is checked for its form but isn't kept in the session record.
        if (!exactKeys(
                body, {"expected_meeting_version", "device_id", "client_mono_origin_ns", "sources"},
                {}) ||
            !integer(body["expected_meeting_version"], 1, kMaxSafeInteger) ||
            !canonicalUUID(body["device_id"]) || !decimalDigits(body["client_mono_origin_ns"]) ||
            !validSources(body["sources"])) {
          return impl.refuse(400, "INVALID_REQUEST");
        }
        if ((*meeting)["version"] != body["expected_meeting_version"]) {
          return impl.refuse(409, "MEETING_VERSION_CONFLICT");
        }
        // A meeting has at most one ACTIVE session, and a paused one counts. A session whose lease
        // has lapsed was ended by the wrapper just before, so it doesn't block a new one.
        for (const auto& [sid, session] : impl.sessions) {
          if (session["meeting_id"] == id && session["state"] == "ACTIVE") {
            return impl.refuse(409, "CAPTURE_ALREADY_ACTIVE");
          }
        }
        // Passes the meeting's present policy back with the lock flag set. It comes after the last
        // refusal, so a refused creation leaves the policy open.
        meetings->setAudioPolicy(id, (*meeting)["audio_policy"], true);
        const std::string sid = crypto::UUID::random().lowercaseString();
        json session = {{"id", sid},
                        {"meeting_id", id},
                        {"version", 1},
                        {"state", "ACTIVE"},
                        {"capture_state", "RECORDING"},
                        {"capture_generation", 1},
                        {"lease_version", 1},
                        {"heartbeat_seq", 0},
                        {"device_id", body["device_id"]},
                        {"sources", body["sources"]},
                        {"audio_policy", (*meeting)["audio_policy"]},
                        {"direct_stt_available", impl.directSttAvailable},
                        {"direct_stt_retained_available", impl.directSttRetainedAvailable},
                        // Nothing admitted yet; a reconciling reconnect needs the key.
                        {"stream_checkpoints", json::array()}};
        // Must run before the record is copied into the map, so that the stored session and the
        // reply both carry the lease times.
        impl.renewLease(session);
        impl.sessions[sid] = session;
        return Reply::json(201, session);
      });

  route("GET", "/v1/capture-sessions/{sid}",
        [](CaptureStore::Impl& impl, const std::string&, const Request& request, const json&) {
          auto found = impl.sessions.find(request.pathParams.at("sid"));
          if (found == impl.sessions.end()) return impl.refuse(404, "NOT_FOUND");
          auto pending = impl.pendingDispatchReads.find(found->first);
          // Only a session with an entry counts down. Erasing the entry before making the job
          // means later reads find none and return the same job from the record.
          if (pending != impl.pendingDispatchReads.end() && --pending->second <= 0) {
            impl.pendingDispatchReads.erase(pending);
            const std::string job =
                impl.createSummaryJob(found->second["meeting_id"].get<std::string>());
            found->second["summary_dispatch"] = {
                {"state", "JOB_CREATED"}, {"job_id", job}, {"error_code", nullptr}};
            found->second["summary_job_id"] = job;
          }
          return Reply::json(200, found->second);
        });

  route(
      "POST", "/v1/capture-sessions/{sid}/control",
      [](CaptureStore::Impl& impl, const std::string&, const Request& request, const json& body) {
        auto found = impl.sessions.find(request.pathParams.at("sid"));
        if (found == impl.sessions.end()) return impl.refuse(404, "NOT_FOUND");
        json& session = found->second;
        // Optional keys are tested with contains() before they are read. "input_unconfirmed" may
        // only be true, so a client leaves it out to say no. "direct_stt" and
        // "relay_input_end_request_id" may be present but aren't looked at further. A version of 0
        // is well formed yet matches no session, as versions start at 1.
        const bool wellFormed =
            exactKeys(body,
                      {"expected_session_version", "expected_capture_state", "action", "reason"},
                      {"input_unconfirmed", "direct_stt", "relay_input_end_request_id",
                       "summary_choice"}) &&
            integer(body["expected_session_version"], 0, kMaxSafeInteger) &&
            body["expected_capture_state"].is_string() && body["reason"] == "USER" &&
            (body["action"] == "PAUSE" || body["action"] == "RESUME" || body["action"] == "END") &&
            (!body.contains("input_unconfirmed") || body["input_unconfirmed"] == true) &&
            (!body.contains("summary_choice") || body["summary_choice"].is_object());
        if (!wellFormed) return impl.refuse(400, "INVALID_REQUEST");
        if (impl.controlPending) return impl.refuse(409, "CAPTURE_CONTROL_PENDING");
        // Comes before the version test, so a control for an ended session gets CAPTURE_ENDED even
        // when its version is stale.
        if (session["state"] != "ACTIVE") return impl.refuse(409, "CAPTURE_ENDED");
        if (session["version"] != body["expected_session_version"] ||
            session["capture_state"] != body["expected_capture_state"]) {
          return impl.refuse(409, "VERSION_CONFLICT");
        }
        const std::string action = body["action"];
        // Reached when the client's view is current but the action doesn't fit, such as PAUSE with
        // both sides at PAUSED. END has no such test and is taken from RECORDING and PAUSED alike.
        if (action == "PAUSE" && session["capture_state"] != "RECORDING") {
          return impl.refuse(409, "INVALID_CAPTURE_TRANSITION");
        }
        if (action == "RESUME" && session["capture_state"] != "PAUSED") {
          return impl.refuse(409, "INVALID_CAPTURE_TRANSITION");
        }
        // Nothing refuses from here on, so a refused control leaves the record untouched. The
        // raised version makes the same body under a new key a VERSION_CONFLICT.
        session["version"] = session["version"].get<std::int64_t>() + 1;
        if (body.contains("input_unconfirmed")) session["has_unconfirmed_input"] = true;
        if (action == "PAUSE") session["capture_state"] = "PAUSED";
        if (action == "RESUME") session["capture_state"] = "RECORDING";
        if (action == "END") {
          session["capture_state"] = "COMPLETED";
          session["state"] = "ENDED";
          impl.markEnded(session);
          // Replaces the ENDED set above; the retention times and the summary handling below are
          // the same as for a normal end.
          if (impl.abnormalCode) {
            session["state"] = "ENDED_ABNORMAL";
            session["finalization_error_code"] = *impl.abnormalCode;
            impl.abnormalCode.reset();
          }
          // Only the mode "SKIP" declines a summary. A missing choice, or one without "mode"
          // (which yields null here), counts as asking for one.
          const bool skip = body.contains("summary_choice") &&
                            body["summary_choice"].value("mode", json()) == "SKIP";
          if (!skip && impl.createSummaryJob) {
            session["summary_dispatch"] = {
                {"state", "PENDING"}, {"job_id", nullptr}, {"error_code", nullptr}};
            session["summary_job_id"] = nullptr;
            impl.pendingDispatchReads[found->first] = impl.dispatchPendingReads;
          } else if (!skip && impl.endSummary == "dispatch") {
            session["summary_dispatch"] = {
                {"state", "PENDING"}, {"job_id", nullptr}, {"error_code", nullptr}};
            session["summary_job_id"] = nullptr;
          } else if (!skip && impl.endSummary == "job") {
            session["summary_job_id"] = crypto::UUID::random().lowercaseString();
          }
        }
        return Reply::json(200, session);
      });

  // Accepts just the next beat: a new session at lease 1 and sequence 0 takes {1, 1}, moves to
  // lease 2 and sequence 1, and then takes {2, 2}. A paused session is still ACTIVE and needs
  // heartbeats too. The session's "version" doesn't move, so heartbeats don't upset a control that
  // is being prepared.
  route("POST", "/v1/capture-sessions/{sid}/heartbeat",
        [](CaptureStore::Impl& impl, const std::string&, const Request& request, const json& body) {
          auto found = impl.sessions.find(request.pathParams.at("sid"));
          if (found == impl.sessions.end()) return impl.refuse(404, "NOT_FOUND");
          json& session = found->second;
          if (!exactKeys(body, {"lease_version", "heartbeat_seq", "client_request_id"}, {}) ||
              !integer(body["lease_version"], 1, kMaxSafeInteger) ||
              !integer(body["heartbeat_seq"], 1, kMaxSafeInteger) ||
              !canonicalUUID(body["client_request_id"])) {
            return impl.refuse(400, "INVALID_REQUEST");
          }
          // Given for every ended session, including one closed by an END control.
          if (session["state"] != "ACTIVE") return impl.refuse(409, "CAPTURE_EXPIRED");
          if (session["lease_version"] != body["lease_version"] ||
              session["heartbeat_seq"].get<std::int64_t>() + 1 != body["heartbeat_seq"]) {
            return impl.refuse(409, "LEASE_CONFLICT");
          }
          session["heartbeat_seq"] = body["heartbeat_seq"];
          session["lease_version"] = session["lease_version"].get<std::int64_t>() + 1;
          // Comes before the reply, which reads the new lease times from the record.
          impl.renewLease(session);
          return Reply::json(200, {{"client_request_id", body["client_request_id"]},
                                   {"required_action", impl.heartbeatAction},
                                   {"heartbeat_seq", session["heartbeat_seq"]},
                                   {"lease_version", session["lease_version"]},
                                   {"server_now", session["server_now"]},
                                   {"lease_expires_at", session["lease_expires_at"]}});
        });
  return store;
}

}  // namespace norvale::servicedouble
