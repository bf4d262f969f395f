#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "service-double/CaptureRoutes.h"
#include "service-double/DirectSttRoutes.h"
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

constexpr const char* kDirectUser = "00000000-0000-4000-8000-00000000a201";
constexpr const char* kDirectWorkspace = "00000000-0000-4000-8000-00000000b201";
constexpr const char* kDirectDevice = "00000000-0000-4000-8000-00000000d201";
constexpr const char* kUtterance1 = "00000000-0000-8000-8000-000000000001";
constexpr const char* kUtterance2 = "00000000-0000-8000-8000-000000000002";

class DirectSttRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.listen();
    accounts = installSessionRoutes(service);
    accounts->addAccessToken("token", kDirectUser);
    meetings = installMeetingRoutes(service, accounts);
    captures = installCaptureRoutes(service, accounts, meetings);
    direct = installDirectSttRoutes(service, accounts, captures);
    const std::string meeting = meetings->addMeeting(kDirectWorkspace, kDirectUser, "定例");
    const ClientReply created =
        send("/v1/meetings/" + meeting + "/capture-sessions", {{"expected_meeting_version", 1},
                                                               {"device_id", kDirectDevice},
                                                               {"client_mono_origin_ns", "1"},
                                                               {"sources", {"MIC"}}});
    sid = json::parse(created.body).at("id");
  }

  ClientReply send(const std::string& path, const json& body,
                   std::optional<std::string> key = std::nullopt) {
    ClientRequest request{"POST", service.baseURL() + path, {}, body.dump()};
    request.headers.emplace_back("Authorization", "Bearer token");
    if (key) request.headers.emplace_back("Idempotency-Key", *key);
    return client.send(request);
  }
  ClientReply grant(const json& body, std::optional<std::string> key = std::nullopt) {
    return send("/v1/capture-sessions/" + sid + "/direct-stt", body, key);
  }
  ClientReply upload(const json& body, const std::string& key) {
    return send("/v1/capture-sessions/" + sid + "/direct-transcript", body, key);
  }
  static std::string code(const ClientReply& reply) {
    return json::parse(reply.body).value("code", "");
  }
  static json row(const char* id) {
    return {{"source", "MIC"},
            {"id", id},
            {"text", "こんにちは"},
            {"start_ms", 0},
            {"end_ms", 500},
            {"speaker", 0},
            {"stream",
             {{"first_sample", 0},
              {"first_mono_ns", "1"},
              {"first_sample_count", 2400},
              {"next_sample", 12000}}}};
  }

  TestLoop loop;
  ServiceDouble service{loop.context()};
  SoupTestClient client{loop};
  std::shared_ptr<SessionAccounts> accounts;
  std::shared_ptr<MeetingStore> meetings;
  std::shared_ptr<CaptureStore> captures;
  std::shared_ptr<DirectSttStore> direct;
  std::string sid;
};

TEST_F(DirectSttRoutesTest, GrantsOnlyWhileTheSessionRecordAllowsIt) {
  EXPECT_EQ(captures->session(sid)->at("direct_stt_available"), false);
  ClientReply disabled = grant({{"capture_generation", 1}}, "k1");
  EXPECT_EQ(disabled.status, 404u);
  EXPECT_EQ(code(disabled), "DIRECT_STT_DISABLED");

  captures->setDirectSttAvailability(true, false);
  EXPECT_EQ(captures->session(sid)->at("direct_stt_available"), true);
  const ClientReply granted = grant({{"capture_generation", 1}}, "k2");
  ASSERT_EQ(granted.status, 200u) << granted.body;
  const json reply = json::parse(granted.body);
  EXPECT_EQ(reply.at("session_id"), sid);
  EXPECT_EQ(reply.at("capture_generation"), 1);
  EXPECT_EQ(reply.at("expires_in"), 30);
  EXPECT_EQ(reply.at("language"), "ja");
  EXPECT_EQ(reply.at("terms"), json::array());
  const std::string token = reply.at("access_token");
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);

  const ClientReply retained = grant({{"capture_generation", 1}, {"retained_audio", true}}, "k3");
  EXPECT_EQ(code(retained), "DIRECT_STT_DISABLED");
  const ClientReply stale = grant({{"capture_generation", 2}}, "k4");
  EXPECT_EQ(stale.status, 409u);
  EXPECT_EQ(code(stale), "DIRECT_STT_GRANT_EXPIRED");

  for (const json& bad : {json{{"capture_generation", "1"}},
                          json{{"capture_generation", 1}, {"retained_audio", false}},
                          json{{"capture_generation", 1}, {"language", "fr"}, {"request_id", "r"}},
                          json{{"capture_generation", 1}, {"language", "en"}},
                          json{{"capture_generation", 1}, {"request_id", "r"}}}) {
    EXPECT_EQ(grant(bad).status, 400u) << bad.dump();
  }
  EXPECT_EQ(direct->grantCount(sid), 1);
}

TEST_F(DirectSttRoutesTest, ALanguageChangeIsGrantedInItsLanguageAndReplayedByItsKey) {
  captures->setDirectSttAvailability(true, true);
  const json change = {{"capture_generation", 1},
                       {"retained_audio", true},
                       {"language", "en"},
                       {"request_id", "req-1"}};
  const ClientReply first = grant(change, "req-1");
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(json::parse(first.body).at("language"), "en");
  EXPECT_EQ(grant(change, "req-1").body, first.body);
  EXPECT_EQ(direct->grantCount(sid), 1);
}

TEST_F(DirectSttRoutesTest, TakesFinalBatchesOfItsOwnGrantsAndRefusesAReusedKeyWithOtherRows) {
  captures->setDirectSttAvailability(true, false);
  const json granted = json::parse(grant({{"capture_generation", 1}}, "g").body);
  const json batch = {{"capture_generation", 1},
                      {"grant_id", granted.at("grant_id")},
                      {"grant_proof", granted.at("grant_proof")},
                      {"results", {row(kUtterance1), row(kUtterance2)}}};
  const ClientReply accepted = upload(batch, kUtterance1);
  ASSERT_EQ(accepted.status, 200u) << accepted.body;
  EXPECT_EQ(
      json::parse(accepted.body),
      (json{{"session_id", sid},
            {"results", {{{"utterance_id", kUtterance1}}, {{"utterance_id", kUtterance2}}}}}));
  EXPECT_EQ(upload(batch, kUtterance1).body, accepted.body);

  json grown = batch;
  grown["results"].push_back(row("00000000-0000-8000-8000-000000000003"));
  const ClientReply conflict = upload(grown, kUtterance1);
  EXPECT_EQ(conflict.status, 409u);
  EXPECT_EQ(code(conflict), "IDEMPOTENCY_CONFLICT");
  EXPECT_EQ(direct->acceptedUtterances(sid), (std::vector<std::string>{kUtterance1, kUtterance2}));

  json wrongProof = batch;
  wrongProof["grant_proof"] = "other";
  json tooMany = batch;
  tooMany["results"] = json::array();
  for (int i = 0; i < 17; ++i) tooMany["results"].push_back(row(kUtterance1));
  json badRow = batch;
  badRow["results"][0]["speaker"] = 32768;
  int n = 0;
  for (const json& bad : {wrongProof, tooMany, badRow})
    EXPECT_EQ(upload(bad, "k-bad-" + std::to_string(n++)).status, 400u);
  json otherGeneration = batch;
  otherGeneration["capture_generation"] = 2;
  EXPECT_EQ(code(upload(otherGeneration, "k-gen")), "DIRECT_STT_GRANT_EXPIRED");
}

}  // namespace
}  // namespace norvale::servicedouble
