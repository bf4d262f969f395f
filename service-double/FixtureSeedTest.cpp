#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/note/CanonicalNoteContent.h"
#include "service-double/AccountRoutes.h"
#include "service-double/FixtureSeed.h"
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

// The seeded session as the application's fixture mode meets it: through
// the routes, with the fixture's own tokens.
class FixtureSeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.listen();
    accounts = installSessionRoutes(service);
    access = installAccountRoutes(service, accounts);
    meetings = installMeetingRoutes(service, accounts);
    seedFixture(*accounts, *access, *meetings, identity);
  }

  ClientReply call(const std::string& method, const std::string& path,
                   std::optional<std::string> body = std::nullopt) {
    ClientRequest request{method, service.baseURL() + path, {}, std::move(body)};
    request.headers.emplace_back("Authorization", "Bearer " + identity.accessToken);
    if (method == "POST")
      request.headers.emplace_back("Idempotency-Key", "7d0c4c1e-3c55-4b7e-9a56-0f5a1c2b3d4e");
    return client.send(request);
  }

  json bodyOf(const ClientReply& reply) {
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return json::parse(reply.body, nullptr, false);
  }

  TestLoop loop;
  ServiceDouble service{loop.context()};
  SoupTestClient client{loop};
  FixtureIdentity identity;
  std::shared_ptr<SessionAccounts> accounts;
  std::shared_ptr<AccessAccounts> access;
  std::shared_ptr<MeetingStore> meetings;
};

TEST_F(FixtureSeedTest, SignsInTheFixtureUserWithItsProfileTrialAccessAndWorkspace) {
  EXPECT_EQ(bodyOf(call("GET", "/v1/users/me/profile")),
            (json{{"user_id", identity.userID},
                  {"display_name", "検証ユーザー"},
                  {"display_email", "fixture@example.invalid"}}));
  const json grant = bodyOf(client.send({"POST",
                                         service.baseURL() + "/v1/auth/refresh",
                                         {},
                                         json{{"refresh_token", identity.refreshToken}}.dump()}));
  EXPECT_EQ(grant.value("user_id", ""), identity.userID);
  EXPECT_EQ(grant.value("pilot_status", ""), "ACTIVE");
  const json workspaces = bodyOf(call("GET", "/v1/users/me/workspaces"));
  EXPECT_EQ(workspaces.value("pilot_status", ""), "ACTIVE");
  ASSERT_EQ(workspaces["workspaces"].size(), 1u) << workspaces.dump();
  EXPECT_EQ(workspaces["workspaces"][0].value("id", ""), identity.workspaceID);
}

TEST_F(FixtureSeedTest, ServesTwoCanonicalNotesAndLetsTheUserCreateMore) {
  struct Expected {
    const char* id;
    const char* title;
    std::size_t rawBlocks;
    std::size_t enhancedBlocks;
  };
  for (const Expected& expected : {Expected{FixtureMeetings::kRegular, "定例ミーティング", 3, 0},
                                   Expected{FixtureMeetings::kCustomer, "顧客打ち合わせ", 0, 4}}) {
    SCOPED_TRACE(expected.title);
    const std::string path = std::string("/v1/meetings/") + expected.id;
    const json meeting = bodyOf(call("GET", path));
    EXPECT_EQ(meeting.value("title", ""), expected.title);
    EXPECT_EQ(meeting.value("workspace_id", ""), identity.workspaceID);
    EXPECT_EQ(meeting.size(), 20u);
    for (const auto& [kind, blocks] :
         {std::pair{"RAW", expected.rawBlocks}, std::pair{"ENHANCED", expected.enhancedBlocks}}) {
      const json note = bodyOf(call("GET", path + "/notes/" + kind));
      EXPECT_EQ(note["blocks"].size(), blocks) << kind;
      EXPECT_EQ(CanonicalNoteContent::meaningful(note, expected.id, kind), blocks > 0) << kind;
    }
  }
  const json created =
      bodyOf(call("POST", "/v1/meetings",
                  json{{"workspace_id", identity.workspaceID}, {"title", "新規"}}.dump()));
  EXPECT_EQ(created.value("workspace_id", ""), identity.workspaceID);
  EXPECT_EQ(meetings->createCount(), 1);
}

TEST_F(FixtureSeedTest, TheLargeNoteIsOneMoreMeetingOfTheWorkspace) {
  addLargeFixtureNote(*meetings, identity, 3);
  const std::string path = std::string("/v1/meetings/") + FixtureMeetings::kLarge;
  EXPECT_EQ(bodyOf(call("GET", path)).value("title", ""), "大きなノート");
  const json note = bodyOf(call("GET", path + "/notes/RAW"));
  EXPECT_EQ(note["blocks"].size(), 3u);
  EXPECT_TRUE(CanonicalNoteContent::meaningful(note, FixtureMeetings::kLarge, "RAW"));
}

}  // namespace
}  // namespace norvale::servicedouble
