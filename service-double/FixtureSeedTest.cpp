/*
 * Runs the seeding functions against a listening service double and checks what a client gets
 * back. The fixture installs the routes, keeps the stores they return and seeds the base session;
 * tests then add more seed data straight into those stores and read it back through the routes
 * with the fixture's access token. The expected counts follow from the arithmetic in the seeding
 * code, so a change to its shares, its trash rule or its topic texts has to be carried over here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/notes/document/rules/CanonicalNoteContent.h"
#include "service-double/AccountRoutes.h"
#include "service-double/FixtureSeed.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/RecipeRoutes.h"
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
  // seedFixture comes last because it fills the stores that the install calls return. The session
  // routes go in first, as the other two installers take their accounts.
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
    // The key is the same for every POST sent this way, so a test that posts repeatedly builds its
    // own requests with random keys.
    if (method == "POST")
      request.headers.emplace_back("Idempotency-Key", "7d0c4c1e-3c55-4b7e-9a56-0f5a1c2b3d4e");
    return client.send(request);
  }

  // A wrong status is recorded without ending the test. With exceptions turned off, a body that is
  // not JSON becomes a discarded value instead of throwing.
  json bodyOf(const ClientReply& reply) {
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return json::parse(reply.body, nullptr, false);
  }

  // Declared first because the service and the client are built on it: members are destroyed in
  // reverse order, so the loop outlives both.
  TestLoop loop;
  ServiceDouble service{loop.context()};
  SoupTestClient client{loop};
  FixtureIdentity identity;
  std::shared_ptr<SessionAccounts> accounts;
  std::shared_ptr<AccessAccounts> access;
  std::shared_ptr<MeetingStore> meetings;
};

TEST_F(FixtureSeedTest, SignsInTheFixtureUserWithItsProfileTrialAccessAndWorkspace) {
  // Compares the whole object, so an additional field fails too. The outer parentheses keep the
  // commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(bodyOf(call("GET", "/v1/users/me/profile")),
            (json{{"user_id", identity.userID},
                  {"display_name", "検証ユーザー"},
                  {"display_email", "fixture@example.invalid"}}));
  // Sent without call(), so no access token goes along and the refresh token alone has to identify
  // the user.
  const json grant = bodyOf(client.send({"POST",
                                         service.baseURL() + "/v1/auth/refresh",
                                         {},
                                         json{{"refresh_token", identity.refreshToken}}.dump()}));
  EXPECT_EQ(grant.value("user_id", ""), identity.userID);
  EXPECT_EQ(grant.value("pilot_status", ""), "ACTIVE");
  const json workspaces = bodyOf(call("GET", "/v1/users/me/workspaces"));
  EXPECT_EQ(workspaces.value("pilot_status", ""), "ACTIVE");
  // Ends the test on failure, because the next line reads element 0.
  ASSERT_EQ(workspaces["workspaces"].size(), 1u) << workspaces.dump();
  EXPECT_EQ(workspaces["workspaces"][0].value("id", ""), identity.workspaceID);
}

TEST_F(FixtureSeedTest, ServesTwoCanonicalNotesAndLetsTheUserCreateMore) {
  // Block counts expected in the two kinds of note. 0 marks a kind that the seed never sets, which
  // the route still has to answer with status 200 and no blocks.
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
    // The number of top-level fields of a meeting as served; the list items below are held to the
    // same number.
    EXPECT_EQ(meeting.size(), 20u);
    for (const auto& [kind, blocks] :
         {std::pair{"RAW", expected.rawBlocks}, std::pair{"ENHANCED", expected.enhancedBlocks}}) {
      const json note = bodyOf(call("GET", path + "/notes/" + kind));
      EXPECT_EQ(note["blocks"].size(), blocks) << kind;
      // Looks at the content and not just the count: a note with blocks has to pass as meaningful,
      // an empty one must not.
      EXPECT_EQ(CanonicalNoteContent::meaningful(note, expected.id, kind), blocks > 0) << kind;
    }
  }
  const json created =
      bodyOf(call("POST", "/v1/meetings",
                  json{{"workspace_id", identity.workspaceID}, {"title", "新規"}}.dump()));
  EXPECT_EQ(created.value("workspace_id", ""), identity.workspaceID);
  // The seed has already put in two meetings through addMeeting, so a count of 1 shows that they
  // are not counted as created.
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

// The seeded home list: every view pages to its own count, the colleagues'
// notes are read-only for the user, the trash holds the user's own, the
// order is newest first, and the searchable words are found.
TEST_F(FixtureSeedTest, SeededMeetingsFillEveryViewOfTheHomeList) {
  seedFixtureMeetings(*meetings, identity, 118);
  // Collects a whole view by following next_cursor until it is no longer a string. At 50 a page,
  // the 114 items of ALL take three pages: 50, 50 and 14.
  const auto listAll = [&](const std::string& view) {
    std::vector<json> items;
    std::string cursor;
    // The cap of ten pages ends the loop even if the service kept handing out cursors.
    for (int page = 0; page < 10; ++page) {
      std::string path = "/v1/meetings?workspace_id=" + identity.workspaceID + "&view=" + view +
                         "&scope_kind=WORKSPACE&limit=50";
      if (!cursor.empty()) path += "&cursor=" + cursor;
      const json body = bodyOf(call("GET", path));
      for (const json& item : body["items"]) items.push_back(item);
      if (!body["next_cursor"].is_string()) break;
      cursor = body["next_cursor"];
    }
    return items;
  };
  struct Case {
    const char* view;
    std::size_t count;
  };
  // The 118 meetings split into 40 by colleagues and 78 by the user, six of them trashed. With the
  // two fixed notes, ALL is 118 + 2 - 6 = 114 and MINE is 78 + 2 - 6 = 74.
  for (const Case& c : {Case{"ALL", 114}, Case{"MINE", 74}, Case{"SHARED", 40}, Case{"TRASH", 6}}) {
    const std::vector<json> items = listAll(c.view);
    EXPECT_EQ(items.size(), c.count) << c.view;
    for (const json& item : items) {
      const bool mine = item["author"]["user_id"] == identity.userID;
      // Has to hold in both directions: true on the user's own meetings, trashed ones included,
      // and false on a colleague's.
      EXPECT_EQ(item["can_manage"], mine) << c.view << " " << item["id"];
      EXPECT_EQ(item.size(), 20u);
      if (std::string(c.view) == "TRASH") EXPECT_TRUE(mine);
      if (std::string(c.view) == "SHARED") EXPECT_TRUE(item["author"]["display_name"].is_string());
    }
  }
  // Newest first after the two notes of the seed, in three zones.
  const std::vector<json> all = listAll("ALL");
  std::set<std::string> zones;
  // Items 0 and 1 are the two fixed notes, whose dates the seed does not set, so the first pair
  // compared is 2 and 3. The times are fixed-width UTC text and sort as strings. With 118
  // meetings, neighbours lie at least eight hours apart, so strictly greater holds.
  for (std::size_t i = 3; i < all.size(); ++i) {
    EXPECT_GT(all[i - 1]["occurred_at"].get<std::string>(),
              all[i]["occurred_at"].get<std::string>());
    zones.insert(all[i]["timezone"].get<std::string>());
  }
  EXPECT_EQ(zones.size(), 3u);
  for (const char* word : {"予算", "採用"}) {
    const json request = {{"workspace_id", identity.workspaceID},
                          {"query", word},
                          {"scope", {{"kind", "WORKSPACE"}}},
                          {"filters", {{"from", nullptr}, {"to", nullptr}}},
                          {"cursor", nullptr},
                          {"limit", 50},
                          {"view", "ALL"},
                          {"group_by", "MEETING"}};
    // Each search is its own request, so each gets its own key.
    ClientRequest post{"POST", service.baseURL() + "/v1/search", {}, request.dump()};
    post.headers.emplace_back("Authorization", "Bearer " + identity.accessToken);
    post.headers.emplace_back("Idempotency-Key", crypto::UUID::random().lowercaseString());
    const ClientReply reply = client.send(post);
    ASSERT_EQ(reply.status, 200u) << word << " " << reply.body;
    const json hits = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(hits.is_object() && hits.contains("items")) << word;
    // 予算 is in the title of one topic in ten, which gives just 12 of the 118 meetings, so 20 hits
    // need the note texts to be searched as well. With them it is in 47 meetings and 採用 in 36,
    // enough even without the six in the trash.
    EXPECT_GE(hits["items"].size(), 20u) << word;
  }
}

// A recipe for one note can run on the fixture's notes: the run target
// search finds the active meetings by title, page by page, and leaves out
// the trashed ones.
TEST_F(FixtureSeedTest, TheRecipeTargetSearchFindsTheFixturesNotes) {
  const std::shared_ptr<RecipeStore> recipes = installRecipeRoutes(service, accounts);
  // Ten go to colleagues and 20 to the user, of which meetings 8 and 28 are trashed. With the two
  // fixed notes 30 stay active, more than the search limit of 20, so the listing has to go past
  // one page.
  constexpr int kMeetings = 30;
  seedFixtureMeetings(*meetings, identity, kMeetings);
  // Has to follow the line above: it takes titles and lifecycles from the meeting store as they
  // stand at this moment.
  seedFixtureRecipeTargets(*recipes, *meetings, identity, kMeetings);
  // Each search is its own request, so each gets its own key.
  const auto search = [&](const std::string& query, const json& cursor) {
    ClientRequest post{"POST",
                       service.baseURL() + "/v1/palette/query",
                       {},
                       json{{"workspace_id", identity.workspaceID},
                            {"query", query},
                            {"kinds", {"MEETING"}},
                            {"cursor", cursor},
                            {"limit", 20}}
                           .dump()};
    post.headers.emplace_back("Authorization", "Bearer " + identity.accessToken);
    post.headers.emplace_back("Idempotency-Key", crypto::UUID::random().lowercaseString());
    const json body = bodyOf(client.send(post));
    return body.is_object() && body.contains("items") ? body : json{{"items", json::array()}};
  };
  const json regular = search("定例", nullptr);
  ASSERT_TRUE(regular["items"].is_array()) << regular.dump();
  // The searched word is also in the 週次定例 titles, so the fixed meeting is picked out by its id and
  // not by its position.
  bool found = false;
  for (const json& item : regular["items"])
    if (item["id"] == FixtureMeetings::kRegular) {
      found = true;
      EXPECT_EQ(item["kind"], "MEETING");
      EXPECT_EQ(item["label"], "定例ミーティング");
    }
  EXPECT_TRUE(found) << regular.dump();

  // Every active meeting once, over the pages; none from the trash.
  std::set<std::string> listed;
  // null asks for the first page; after that the cursor of each reply goes back as it came.
  json cursor = nullptr;
  do {
    const json page = search("", cursor);
    // insert reports false for an id already in the set, so a meeting that turns up on two pages
    // fails here.
    for (const json& item : page["items"]) EXPECT_TRUE(listed.insert(item["id"]).second);
    cursor = page["next_cursor"];
  } while (cursor.is_string());
  std::size_t active = 0;
  std::vector<std::string> ids = {FixtureMeetings::kRegular, FixtureMeetings::kCustomer};
  for (int n = 1; n <= kMeetings; ++n) ids.push_back(FixtureMeetings::seeded(n));
  for (const std::string& id : ids) {
    const std::optional<json> record = meetings->meeting(id, identity.userID);
    // Ends the test when there is no record, because the next line dereferences it.
    ASSERT_TRUE(record) << id;
    const bool isActive = (*record)["lifecycle"] == "ACTIVE";
    active += isActive ? 1 : 0;
    EXPECT_EQ(listed.count(id), isActive ? 1u : 0u) << id;
  }
  // The loop has shown that the active ids are listed and the trashed ones are not; equal sizes
  // show that nothing else is listed either.
  EXPECT_EQ(listed.size(), active);
}

}  // namespace
}  // namespace norvale::servicedouble
