/*
 * Drives the capture endpoints over HTTP against a running service double and checks both the
 * replies and the store behind them. Each test gets its own service, user and meeting from the
 * fixture, then usually creates one session and moves it on with requests or with the store's
 * toggles. Time is a variable the test owns wherever leases matter, so nothing waits.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service-double/CaptureRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SoupTestClient.h"

namespace norvale::servicedouble {
namespace {

using nlohmann::json;
using testing::ClientReply;
using testing::ClientRequest;
using testing::SoupTestClient;
using testing::TestLoop;

constexpr const char* kCaptureUser = "00000000-0000-4000-8000-00000000a101";
constexpr const char* kCaptureWorkspace = "00000000-0000-4000-8000-00000000b101";
constexpr const char* kDevice = "00000000-0000-4000-8000-00000000d101";

class CaptureRoutesTest : public ::testing::Test {
 protected:
  // Order matters: the meeting routes need the accounts, and the capture routes need both. The
  // token registered here is the one send() puts on each request.
  void SetUp() override {
    service.listen();
    accounts = installSessionRoutes(service);
    accounts->addAccessToken("token", kCaptureUser);
    meetings = installMeetingRoutes(service, accounts);
    captures = installCaptureRoutes(service, accounts, meetings);
    meeting = meetings->addMeeting(kCaptureWorkspace, kCaptureUser, "定例");
  }

  // A null `body` sends no body at all, and without `key` no Idempotency-Key header goes out, so
  // such a request isn't replayed.
  ClientReply send(const std::string& method, const std::string& path, json body = nullptr,
                   std::optional<std::string> key = {}) {
    ClientRequest request{method, service.baseURL() + path, {}, {}};
    request.headers.emplace_back("Authorization", "Bearer token");
    if (key) request.headers.emplace_back("Idempotency-Key", *key);
    if (!body.is_null()) request.body = body.dump();
    return client.send(request);
  }
  // Gives "" for a JSON object without a "code", so a success compared with an error code fails
  // the test plainly.
  static std::string code(const ClientReply& reply) {
    return json::parse(reply.body).value("code", "");
  }
  // Relies on a fresh meeting being at version 1. The idempotency key is fixed, so call it once
  // per test: the same write under the same key is answered by replay and makes no second session.
  json createSession() {
    const ClientReply reply = send("POST", "/v1/meetings/" + meeting + "/capture-sessions",
                                   {{"expected_meeting_version", 1},
                                    {"device_id", kDevice},
                                    {"client_mono_origin_ns", "123"},
                                    {"sources", {"MIC"}}},
                                   "k-create");
    EXPECT_EQ(reply.status, 201u) << reply.body;
    return json::parse(reply.body);
  }

  // The loop is declared first because the service and the client are built on it; members are
  // destroyed in reverse, so it also outlives them.
  TestLoop loop;
  ServiceDouble service{loop.context()};
  SoupTestClient client{loop};
  std::shared_ptr<SessionAccounts> accounts;
  std::shared_ptr<MeetingStore> meetings;
  std::shared_ptr<CaptureStore> captures;
  std::string meeting;
};

TEST_F(CaptureRoutesTest, CreationChecksItsBodyAndFixesThePolicy) {
  const std::string path = "/v1/meetings/" + meeting + "/capture-sessions";
  // Passes every check as it stands. Each case below changes one thing, so its refusal can only
  // come from that change.
  const json good = {{"expected_meeting_version", 1},
                     {"device_id", kDevice},
                     {"client_mono_origin_ns", "123"},
                     {"sources", {"MIC", "SYSTEM"}}};
  struct Case {
    std::string name;
    json body;
    unsigned status;
    std::string code;
  };
  std::vector<Case> cases;
  json numberOrigin = good;
  numberOrigin["client_mono_origin_ns"] = 123;
  cases.push_back({"a number as origin", numberOrigin, 400, "INVALID_REQUEST"});
  json fifthKey = good;
  fifthKey["extra"] = true;
  cases.push_back({"a fifth key", fifthKey, 400, "INVALID_REQUEST"});
  json twice = good;
  twice["sources"] = {"MIC", "MIC"};
  cases.push_back({"a source twice", twice, 400, "INVALID_REQUEST"});
  json upper = good;
  // Differs from kDevice only in the capital D.
  upper["device_id"] = "00000000-0000-4000-8000-00000000D101";
  cases.push_back({"an upper-case device", upper, 400, "INVALID_REQUEST"});
  json stale = good;
  // Well formed but not current, hence 409 where the other cases get 400.
  stale["expected_meeting_version"] = 2;
  cases.push_back({"a stale version", stale, 409, "MEETING_VERSION_CONFLICT"});
  // None of these may create a session, or createSession() below would meet
  // CAPTURE_ALREADY_ACTIVE.
  for (const Case& c : cases) {
    const ClientReply reply = send("POST", path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(code(reply), c.code) << c.name;
  }
  const json session = createSession();
  EXPECT_EQ(session["state"], "ACTIVE");
  EXPECT_EQ(session["capture_state"], "RECORDING");
  EXPECT_EQ(session["lease_version"], 1);
  EXPECT_EQ(session["heartbeat_seq"], 0);
  // Nothing was admitted yet, and a reconciling reconnect reads the key.
  EXPECT_EQ(session["stream_checkpoints"], json::array());
  // Reads through the route as well, to show that the key is in the stored record and not just in
  // the creation reply.
  const ClientReply read = send("GET", "/v1/capture-sessions/" + session["id"].get<std::string>());
  ASSERT_EQ(read.status, 200u);
  EXPECT_EQ(json::parse(read.body)["stream_checkpoints"], json::array());
  EXPECT_FALSE(meetings->meeting(meeting, kCaptureUser)->at("audio_policy_locked_at").is_null());
  // The policy is fixed now: another one is refused.
  const ClientReply policy = send("PATCH", "/v1/meetings/" + meeting + "/audio-policy",
                                  {{"expected_version", 1}, {"policy", "DISCARD"}});
  // The version is compared before the lock, so this code also shows that creating a session left
  // the meeting at version 1.
  EXPECT_EQ(code(policy), "AUDIO_POLICY_LOCKED");
}

TEST_F(CaptureRoutesTest, HeartbeatsTakeExactlyThreeKeysInSequence) {
  const json session = createSession();
  const std::string path =
      "/v1/capture-sessions/" + session["id"].get<std::string>() + "/heartbeat";
  const std::string id = "00000000-0000-4000-8000-00000000e101";
  const json beat = {{"lease_version", 1}, {"heartbeat_seq", 1}, {"client_request_id", id}};
  // The extra key is a genuine field of the session record, yet the heartbeat body may not carry
  // it.
  json fourth = beat;
  fourth["capture_generation"] = 1;
  EXPECT_EQ(code(send("POST", path, fourth)), "INVALID_REQUEST");
  // The session stands at sequence 0, so only 1 is next. Both refusals leave it there, which is
  // why `beat` is still accepted afterwards.
  json skipped = beat;
  skipped["heartbeat_seq"] = 2;
  EXPECT_EQ(code(send("POST", path, skipped)), "LEASE_CONFLICT");
  const ClientReply accepted = send("POST", path, beat, id);
  ASSERT_EQ(accepted.status, 200u) << accepted.body;
  const json reply = json::parse(accepted.body);
  EXPECT_EQ(reply["required_action"], "CONTINUE");
  EXPECT_EQ(reply["lease_version"], 2);
  EXPECT_EQ(reply["heartbeat_seq"], 1);
  EXPECT_EQ(reply["client_request_id"], id);
  // The heartbeat that follows has the right lease version and sequence, so only the ended state
  // can refuse it.
  captures->endSession(session["id"], "ENDED");
  EXPECT_EQ(code(send("POST", path,
                      {{"lease_version", 2},
                       {"heartbeat_seq", 2},
                       {"client_request_id", "00000000-0000-4000-8000-00000000e102"}})),
            "CAPTURE_EXPIRED");
}

TEST_F(CaptureRoutesTest, ControlsMoveTheSessionOnceAndReplayByKey) {
  const json session = createSession();
  const std::string path = "/v1/capture-sessions/" + session["id"].get<std::string>() + "/control";
  const json pause = {{"expected_session_version", 1},
                      {"expected_capture_state", "RECORDING"},
                      {"action", "PAUSE"},
                      {"reason", "USER"}};
  const ClientReply first = send("POST", path, pause, "k-pause");
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(json::parse(first.body)["capture_state"], "PAUSED");
  // The whole bodies are compared. Had the control run again, the session would be at version 2
  // and the reply a conflict, as the next line shows with a new key.
  EXPECT_EQ(send("POST", path, pause, "k-pause").body, first.body);
  EXPECT_EQ(code(send("POST", path, pause, "k-other")), "VERSION_CONFLICT");
  captures->setControlPending(true);
  json resume = pause;
  resume["expected_session_version"] = 2;
  resume["expected_capture_state"] = "PAUSED";
  resume["action"] = "RESUME";
  // This RESUME would be valid otherwise, so the refusal comes from the toggle alone.
  EXPECT_EQ(code(send("POST", path, resume, "k-resume")), "CAPTURE_CONTROL_PENDING");
  captures->setControlPending(false);
  // Ends from PAUSED at version 2, which is still current because the refused RESUME changed
  // nothing.
  json end = resume;
  end["action"] = "END";
  end["summary_choice"] = {{"mode", "SKIP"}};
  const json ended = json::parse(send("POST", path, end, "k-end").body);
  EXPECT_EQ(ended["state"], "ENDED");
  EXPECT_EQ(ended["capture_state"], "COMPLETED");
  EXPECT_FALSE(ended.contains("summary_dispatch"));
  EXPECT_FALSE(ended.contains("summary_job_id"));
  // Creation gives 1, the pause 2 and the end 3; the replay and the refusals add nothing.
  EXPECT_EQ(captures->session(session["id"])->at("version"), 3);
}

TEST_F(CaptureRoutesTest, ASessionWithoutAHeartbeatForSixtySecondsEnds) {
  std::int64_t now = 1'800'000'000;
  // Captures `now` by reference, so adding to the variable moves the service's clock.
  captures->setClock([&now] { return now; });
  const json session = createSession();
  const std::string sid = session["id"];
  // The lease runs 60 s on the service's clock.
  EXPECT_EQ(session["lease_expires_at"], "2027-01-15T08:01:00Z");
  const std::string path = "/v1/capture-sessions/" + sid + "/heartbeat";
  // A heartbeat at 59 s renews the lease from then on.
  now += 59;
  const std::string first = "00000000-0000-4000-8000-00000000e201";
  ASSERT_EQ(send("POST", path,
                 {{"lease_version", 1}, {"heartbeat_seq", 1}, {"client_request_id", first}}, first)
                .status,
            200u);
  // Now 118 s after creation but 59 s after the heartbeat: the first lease would be long over, so
  // only the renewal keeps the session ACTIVE.
  now += 59;
  EXPECT_EQ(captures->session(sid)->at("state"), "ACTIVE");
  // Kept from before the lapse, to compare the expiry and the version with the ended record.
  const json renewed = *captures->session(sid);
  // One second later the renewed lease has run out: the session ended at its
  // expiry, and a late heartbeat is told so.
  now += 1;
  const ClientReply read = send("GET", "/v1/capture-sessions/" + sid);
  ASSERT_EQ(read.status, 200u);
  const json ended = json::parse(read.body);
  EXPECT_EQ(ended["state"], "ENDED_ABNORMAL");
  EXPECT_EQ(ended["capture_state"], "COMPLETED");
  EXPECT_EQ(ended["ended_at"], renewed["lease_expires_at"]);
  EXPECT_EQ(ended["version"], renewed["version"].get<std::int64_t>() + 1);
  // Ended as the service ends a session: its audio is kept seven days from
  // the end, by the service's clock.
  EXPECT_EQ(ended["server_now"], "2027-01-15T08:01:59Z");
  // The renewed lease was taken at 08:00:59 and ran out at 08:01:59; seven days are added to that
  // moment.
  EXPECT_EQ(ended["retention_until"], "2027-01-22T08:01:59Z");
  const std::string late = "00000000-0000-4000-8000-00000000e202";
  // Lease version 2 and sequence 2 would be the next valid beat, so the refusal is due to the
  // session's end.
  EXPECT_EQ(
      code(send("POST", path,
                {{"lease_version", 2}, {"heartbeat_seq", 2}, {"client_request_id", late}}, late)),
      "CAPTURE_EXPIRED");
}

TEST_F(CaptureRoutesTest, AnEndedSessionIsNotExpiredAfterwards) {
  std::int64_t now = 1'800'000'000;
  captures->setClock([&now] { return now; });
  const json ended = createSession();
  captures->endSession(ended["id"], "ENDED");
  // Past the 60 s deadline, which the store still holds for this session.
  now += 61;
  // Ended before its lease ran out: it stays a normal end.
  EXPECT_EQ(captures->session(ended["id"])->at("state"), "ENDED");
  // Creation gives 1 and endSession 2; a sweep that also took ended sessions would have raised it
  // to 3.
  EXPECT_EQ(captures->session(ended["id"])->at("version"), 2);
}

}  // namespace
}  // namespace norvale::servicedouble
