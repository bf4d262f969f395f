/*
 * Drives the palette query over HTTP against a running service double seeded with 12 meetings and
 * 60 folders. The tests build a valid JSON body, change it where needed, send it with a bearer
 * token and check the status and the parsed reply. They cover paging and name matching, the folder
 * each seeded meeting is filed in, and the refusals for malformed bodies, cursors and tokens.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service-double/FixtureSeed.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/PaletteRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SoupTestClient.h"

namespace norvale::servicedouble {
namespace palette_routes_test {

using nlohmann::json;
using testing::ClientReply;
using testing::ClientRequest;
using testing::SoupTestClient;

constexpr const char* kPaletteUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kPaletteWorkspace = "00000000-0000-4000-8000-00000000b001";

class PaletteRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.listen();
    // The meeting and palette routes get the same accounts, so the one token added here opens
    // both.
    auto accounts = installSessionRoutes(service);
    accounts->addAccessToken("token", kPaletteUser);
    meetings = installMeetingRoutes(service, accounts);
    store = installPaletteRoutes(service, accounts);
    FixtureIdentity identity;
    identity.userID = kPaletteUser;
    identity.workspaceID = kPaletteWorkspace;
    meetings->allowWorkspace(kPaletteUser, kPaletteWorkspace);
    seedFixtureMeetings(*meetings, identity, 12);
    seedFixtureFolders(*store, *meetings, identity, 60, 12);
  }

  // A valid first-page request, from which the refusal cases are derived. The braced {"FOLDER"}
  // becomes a JSON array: a braced list turns into an object only when its elements are all pairs
  // that start with a string.
  static json body(std::string query, json cursor = nullptr) {
    return {{"workspace_id", kPaletteWorkspace},
            {"query", std::move(query)},
            {"kinds", {"FOLDER"}},
            {"cursor", std::move(cursor)},
            {"limit", 50}};
  }

  // Takes raw text rather than json so that a malformed body can be sent too. An empty token
  // leaves the Authorization header out altogether.
  ClientReply send(const std::string& text, std::string token = "token") {
    ClientRequest request{"POST", service.baseURL() + "/v1/palette/query", {}, text};
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    request.headers.emplace_back("Content-Type", "application/json");
    return client.send(request);
  }

  // Declared first because the service and the client are built from it; members are destroyed in
  // reverse order, so both are gone before the loop is.
  testing::TestLoop loop;
  ServiceDouble service{loop.context()};
  SoupTestClient client{loop};
  std::shared_ptr<MeetingStore> meetings;
  std::shared_ptr<PaletteStore> store;
};

// 60 folders at a limit of 50 make one page of 50 with a cursor and a last page of 10 without one.
// The second request passes the first reply's cursor on untouched, which checks that the route
// accepts what it issues.
TEST_F(PaletteRoutesTest, PagesTheSeededFoldersAndNarrowsByName) {
  EXPECT_EQ(store->folderCount(kPaletteWorkspace), 60);
  ClientReply first = send(body("").dump());
  ASSERT_EQ(first.status, 200);
  const json page = json::parse(first.body);
  ASSERT_EQ(page.size(), 2u);
  ASSERT_EQ(page["items"].size(), 50u);
  EXPECT_EQ(page["items"][0], json({{"kind", "FOLDER"},
                                    {"id", FixtureFolders::seeded(1)},
                                    {"label", "経営企画"},
                                    {"secondary_text", "フォルダ"}}));
  ASSERT_TRUE(page["next_cursor"].is_string());

  ClientReply second = send(body("", page["next_cursor"]).dump());
  ASSERT_EQ(second.status, 200);
  const json last = json::parse(second.body);
  ASSERT_EQ(last["items"].size(), 10u);
  EXPECT_EQ(last["items"][0]["id"], FixtureFolders::seeded(51));
  EXPECT_EQ(last["items"][9]["label"], "プロジェクト60");
  EXPECT_TRUE(last["next_cursor"].is_null());

  ClientReply narrowed = send(body("プロジェクト1").dump());
  ASSERT_EQ(narrowed.status, 200);
  const json few = json::parse(narrowed.body);
  // A folder named just プロジェクト1 would be an eleventh match, so the count also shows that none is
  // seeded.
  EXPECT_EQ(few["items"].size(), 10u);  // プロジェクト10 ... 19
  EXPECT_TRUE(few["next_cursor"].is_null());
  EXPECT_EQ(json::parse(send(body("該当なし").dump()).body)["items"], json::array());
}

TEST_F(PaletteRoutesTest, FilesSeededMeetingsIntoTheSixDepartments) {
  for (int n = 1; n <= 12; ++n) {
    const auto record = meetings->meeting(FixtureMeetings::seeded(n), kPaletteUser);
    ASSERT_TRUE(record);
    // Meetings go round the first six folders: meeting 6 gives 5 % 6 + 1 = 6, meeting 7 wraps to 1
    // and meeting 12 ends on 6 again.
    EXPECT_EQ((*record)["folder_ids"], json::array({FixtureFolders::seeded((n - 1) % 6 + 1)})) << n;
  }
}

TEST_F(PaletteRoutesTest, RefusesRequestsOffTheShape) {
  struct Case {
    const char* name;
    std::string text;
    int status;
    const char* code;
  };
  // The bodies below differ from the valid one in a single member, so a refusal can be traced to
  // that member.
  json extra = body("");
  extra["view"] = "ALL";
  json missing = body("");
  missing.erase("limit");
  json kinds = body("");
  kinds["kinds"] = {"MEETING"};
  json both = body("");
  both["kinds"] = {"FOLDER", "MEETING"};
  json limit = body("");
  limit["limit"] = 51;
  json zero = body("");
  zero["limit"] = 0;
  // Dumped as 50.0, this parses back as a floating-point number, which the route's integer check
  // refuses although the value is in range.
  json floatLimit = body("");
  floatLimit["limit"] = 50.0;
  json upper = body("");
  upper["workspace_id"] = "00000000-0000-4000-8000-00000000B001";
  json numberQuery = body("");
  numberQuery["query"] = 1;
  // The cursor cases stop at different checks: "s50" is too short, "c1.61.f" is well formed but
  // beyond the 60 folders, and "c1.050.f" is a second spelling of 50. The number 50 is neither a
  // string nor null, so it counts as a bad request and not as a bad cursor.
  const std::vector<Case> cases = {
      {"not JSON", "{", 400, "INVALID_REQUEST"},
      {"an array", "[]", 400, "INVALID_REQUEST"},
      {"an extra key", extra.dump(), 400, "INVALID_REQUEST"},
      {"a missing key", missing.dump(), 400, "INVALID_REQUEST"},
      {"another kind", kinds.dump(), 400, "INVALID_REQUEST"},
      {"two kinds", both.dump(), 400, "INVALID_REQUEST"},
      {"limit 51", limit.dump(), 400, "INVALID_REQUEST"},
      {"limit 0", zero.dump(), 400, "INVALID_REQUEST"},
      {"a float limit", floatLimit.dump(), 400, "INVALID_REQUEST"},
      {"an upper-case workspace", upper.dump(), 400, "INVALID_REQUEST"},
      {"a number query", numberQuery.dump(), 400, "INVALID_REQUEST"},
      {"a cursor it did not make", body("", "s50").dump(), 400, "CURSOR_INVALID"},
      {"a cursor past the end", body("", "c1.61.f").dump(), 400, "CURSOR_INVALID"},
      {"a cursor with a leading zero", body("", "c1.050.f").dump(), 400, "CURSOR_INVALID"},
      {"a number cursor", body("", 50).dump(), 400, "INVALID_REQUEST"},
  };
  for (const Case& c : cases) {
    ClientReply reply = send(c.text);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(json::parse(reply.body, nullptr, false).value("code", ""), c.code) << c.name;
  }
  // The body is valid in both calls, so the missing token and the unknown token are what bring the
  // 401.
  EXPECT_EQ(send(body("").dump(), "").status, 401);
  EXPECT_EQ(send(body("").dump(), "other").status, 401);
}

}  // namespace palette_routes_test
}  // namespace norvale::servicedouble
