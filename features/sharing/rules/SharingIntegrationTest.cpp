/*
 * Drives the people and public-link coordinators through a real HTTP client and checks what each
 * exchange leaves in their snapshots, in the service's stores and among its recorded requests. A
 * coordinator's call passes through the lambda given in openPeople or openLink to client_, then
 * over libsoup to the double's own thread. The answer comes back through loop_, so a test has to
 * run the loop, with settle or loop_.run, before it reads a result. Tests also change the stores
 * directly, which is how they play another user.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/sharing/rules/PublicLinkCoordinator.h"
#include "features/sharing/rules/SharingCoordinator.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/AllRoutes.h"
#include "service-double/FixtureSeed.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SharingRoutes.h"

namespace norvale {
namespace sharing_integration_test {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Phase = PublicLinkSnapshot::Phase;

// kHanako has to match the id the fixture seeds for 佐藤 花子: the tests find her by a search and then
// select her by this id.
constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";
constexpr const char* kHanako = "00000000-0000-4000-8000-0000000d0001";

// Both sharing coordinators over the real client (libsoup) against the
// service double, on its own thread, seeded with the fixture's people.
class SharingIntegrationTest : public ::testing::Test {
 protected:
  // The token string "access" is registered for kUser and also given to the client, so its
  // requests count as that user's. The stores come first, because the token, the meeting and the
  // fixture's people are all written into them.
  SharingIntegrationTest() {
    stores_ = servicedouble::installAllRoutes(double_.service());
    stores_.accounts->addAccessToken("access", kUser);
    meeting_ = stores_.meetings->addMeeting(kWorkspace, kUser, "定例");
    servicedouble::seedFixtureSharing(*stores_.sharing);
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = "access",
                              .refresh = "refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, keychain_},
        executor_);
  }
  // The coordinators go first, since their lambdas call client_ through this fixture. The client
  // is then closed, and the loop is run a little more so that callbacks already queued are
  // delivered while the members still exist.
  ~SharingIntegrationTest() override {
    people_.reset();
    link_.reset();
    client_->close();
    loop_.drain(100);
  }

  void openPeople() {
    people_ = std::make_unique<SharingCoordinator>(
        executor_, meeting_, [] { return true; },
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, ServiceQuery query) {
          return client_->call(std::move(path), std::move(method), std::move(body), std::move(key),
                               NativeSessionClient::queryOf(std::move(query)));
        });
  }
  // The lambda differs from the one in openPeople: it has no query to pass on and hands the
  // coordinator's `check` to the client instead. The copy callback stands in for the clipboard,
  // keeping the URL in copied_ and reporting success.
  void openLink() {
    link_ = std::make_unique<PublicLinkCoordinator>(
        executor_, meeting_, std::vector<std::string>{double_.baseURL()}, [] { return true; },
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, std::function<void()> check) {
          return client_->call(std::move(path), std::move(method), std::move(body), std::move(key),
                               {}, std::move(check));
        },
        [this](const std::string& url) {
          copied_ = url;
          return true;
        });
  }
  bool settle(const std::function<bool()>& done) { return loop_.iterateUntil(done, 10s); }
  // Both flags are needed, since a snapshot that is not busy does not by itself say that a
  // mutation has ended. Call openPeople() first, as people_ is dereferenced without a test.
  bool idle() const { return !people_->snapshot().busy && !people_->mutating(); }
  // Reads the double's request log, so a resend of the same change would count as well. A request
  // without an idempotency key is listed with an empty one.
  std::vector<json> grantPuts() {
    std::vector<json> puts;
    for (const auto& request : double_.service().requests())
      if (request.method == "PUT" && request.path == "/v1/grants")
        puts.push_back(
            {{"body", request.body}, {"key", request.header("Idempotency-Key").value_or("")}});
    return puts;
  }

  // Declaration order matters: executor_ is built from loop_'s context, and the transport inside
  // client_ uses executor_. Members are destroyed in reverse, so the client goes before both.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores_;
  std::shared_ptr<FakeGenericPasswordStore> keychain_ =
      std::make_shared<FakeGenericPasswordStore>();
  std::unique_ptr<APIClient> client_;
  std::string meeting_;
  std::unique_ptr<SharingCoordinator> people_;
  std::unique_ptr<PublicLinkCoordinator> link_;
  std::string copied_;
};

TEST_F(SharingIntegrationTest, SavesThenRevokesAGrantFoundBySearch) {
  openPeople();
  people_->search("");
  ASSERT_TRUE(settle([&] { return people_->snapshot().status.starts_with("まだ"); }));
  EXPECT_TRUE(people_->snapshot().people.empty());

  people_->search("sato");
  // Waiting for idle alone could end at once on the empty list left by the blank search, so the
  // wait also asks for people.
  ASSERT_TRUE(settle([&] { return idle() && !people_->snapshot().people.empty(); }));
  ASSERT_EQ(people_->snapshot().people.size(), 6u);
  EXPECT_EQ(people_->snapshot().people[0].label, "佐藤 花子");
  people_->select(kHanako);
  SharingCapabilities chosen = SharingCoordinator::defaults();
  chosen["transcript_read"] = true;
  // The first argument chooses between saving (false) and revoking (true), the second is the
  // proposed collaborator role. This call therefore saves with role COLLABORATOR, and the later
  // mutate(true, false, ...) revokes.
  people_->mutate(false, true, chosen);
  ASSERT_TRUE(settle([&] { return idle(); }));
  EXPECT_EQ(people_->snapshot().status, "共有設定を保存しました。");
  const std::optional<json> saved = stores_.sharing->grant(meeting_, kHanako);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["role"], "COLLABORATOR");
  EXPECT_EQ((*saved)["version"], 1);
  // `chosen` only switched transcript_read on. The defaults do not grant edit_note, or the last
  // test's plain VIEWER grant would be refused, so this value follows from the collaborator role.
  EXPECT_EQ((*saved)["capabilities"]["edit_note"], true);
  EXPECT_EQ((*saved)["capabilities"]["transcript_read"], true);
  // The list was read again and shows the new grant.
  ASSERT_TRUE(people_->snapshot().people[0].grant);
  EXPECT_EQ(people_->snapshot().people[0].grant->version, 1);

  people_->select(kHanako);
  people_->mutate(true, false, SharingCoordinator::defaults());
  ASSERT_TRUE(settle([&] { return idle(); }));
  EXPECT_EQ(people_->snapshot().status, "直接共有を解除しました。");
  // Revoking keeps the record: the state changes and the version goes from 1 to 2. The service
  // refuses a wrong expected version, so this also shows that the reread version 1 was sent.
  EXPECT_EQ((*stores_.sharing->grant(meeting_, kHanako))["state"], "REVOKED");
  EXPECT_EQ((*stores_.sharing->grant(meeting_, kHanako))["version"], 2);
  // One PUT for the save and one for the revocation, so neither was sent twice.
  EXPECT_EQ(grantPuts().size(), 2u);

  // One character is refused by the service; the user is told to type more.
  people_->search("s");
  ASSERT_TRUE(settle([&] { return people_->snapshot().status.starts_with("名前を2文字"); }));
}

TEST_F(SharingIntegrationTest, AStaleGrantVersionIsAConflict) {
  openPeople();
  people_->search("sato");
  ASSERT_TRUE(settle([&] { return idle() && !people_->snapshot().people.empty(); }));
  people_->select(kHanako);
  // The person was selected while no grant existed, so the coordinator still expects version 0.
  // Writing straight to the store moves the service ahead without the coordinator hearing of it,
  // and the save below meets a conflict.
  stores_.sharing->addGrant(meeting_, kHanako, "VIEWER");  // someone else, meanwhile
  people_->mutate(false, false, SharingCoordinator::defaults());
  ASSERT_TRUE(settle([&] { return idle(); }));
  EXPECT_EQ(people_->snapshot().status,
            "共有設定が変更されています。名前を検索し直して、最新の権限を確認してください。");
  // After a conflict the list is emptied, so the outdated entry cannot be edited again before a
  // new search.
  EXPECT_TRUE(people_->snapshot().people.empty());
}

TEST_F(SharingIntegrationTest, ALostLinkChangeIsConfirmedByItsIdenticalResend) {
  openLink();
  link_->load();
  ASSERT_TRUE(settle([&] { return link_->snapshot().phase == Phase::ready; }));
  EXPECT_EQ(link_->snapshot().status, "リンクによる共有は無効です。");

  // The change is applied, its reply lost (twice, in case the transport
  // resends on its own).
  const std::string path = "/v1/meetings/" + meeting_ + "/public-link";
  double_.service().script("PUT", path, servicedouble::ScriptedReply::dropAfterHandling());
  double_.service().script("PUT", path, servicedouble::ScriptedReply::dropAfterHandling());
  link_->change(PublicLinkAudience::workspace);
  ASSERT_TRUE(settle([&] { return link_->snapshot().phase == Phase::unknown; }));
  // The service applied the change although the client saw no answer, which is why the phase is
  // unknown and not a failure.
  EXPECT_EQ(stores_.sharing->changeCount(), 1);
  // Two replies are scripted to be lost. If the transport does not resend, change() uses up the
  // first and retry 1 the second, and retry 2 gets through. If it does resend, both may be gone
  // before the first retry. Three attempts cover either course.
  for (int attempt = 0; attempt < 3 && link_->snapshot().phase != Phase::ready; ++attempt) {
    link_->retry();
    ASSERT_TRUE(settle([&] {
      return link_->snapshot().phase == Phase::ready || link_->snapshot().phase == Phase::unknown;
    }));
    // The phase can still be unknown from the attempt before, in which case the wait above ends at
    // once. Waiting for the exchange itself keeps the loop from judging a retry that is still
    // running.
    settle([&] { return !link_->inFlight(); });
  }
  ASSERT_EQ(link_->snapshot().phase, Phase::ready);
  // Still one change and version 1: the resends were answered without being applied again.
  EXPECT_EQ(stores_.sharing->changeCount(), 1);
  EXPECT_EQ(link_->snapshot().version, 1);
  EXPECT_EQ(link_->snapshot().audience, PublicLinkAudience::workspace);
  // Pairs of body and idempotency key. They have to be equal throughout, because a resend with a
  // new key or another body would be a new change to the service.
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& request : double_.service().requests())
    if (request.method == "PUT" && request.path == path && !request.body.empty())
      sent.emplace_back(request.body, request.header("Idempotency-Key").value_or(""));
  ASSERT_GE(sent.size(), 2u);
  for (const auto& each : sent) EXPECT_EQ(each, sent.front());

  link_->copyLink();
  // The token stands in the URL's fragment, which a browser does not send to the server when it
  // requests the page.
  EXPECT_TRUE(copied_.starts_with(double_.baseURL() + "/share#token="));
  EXPECT_EQ(link_->snapshot().status, "リンクをコピーしました。");
}

// What the double refuses of grants and share-target queries, and how it
// pages its targets.
TEST_F(SharingIntegrationTest, TheDoubleRefusesBrokenRequestsAndPagesItsTargets) {
  // Turns a call into its status: any success gives 200, an HTTPFailure its own code. Other
  // exceptions pass through and fail the test.
  const auto status = [&](const std::string& path, const std::string& method, json body,
                          std::optional<std::string> key) -> std::int64_t {
    try {
      loop_.run(executor_, client_->call(path, method, std::move(body), std::move(key)), 10s);
      return 200;
    } catch (const HTTPFailure& failure) {
      return failure.status();
    }
  };
  const json resource = {{"kind", "NOTE"}, {"id", meeting_}};
  const auto query = [&](const std::string& text, json cursor, int limit) {
    return json{{"resource", resource}, {"query", text}, {"cursor", cursor}, {"limit", limit}};
  };
  EXPECT_EQ(status("/v1/share-targets/query", "POST", query("s", nullptr, 20), std::nullopt), 400);
  // One character, though three bytes in UTF-8: the minimum of two is counted in characters, not
  // bytes.
  EXPECT_EQ(status("/v1/share-targets/query", "POST", query("佐", nullptr, 20), std::nullopt), 400);

  // "sa" finds ten by their aliases (the six 佐藤, 佐々木, 沙織, 桜, 斎藤): two pages
  // of 5, the second without a cursor.
  const json first = loop_.run(
      executor_, client_->call("/v1/share-targets/query", "POST", query("sa", nullptr, 5)), 10s);
  ASSERT_EQ(first["items"].size(), 5u);
  ASSERT_TRUE(first["next_cursor"].is_string());
  const json second = loop_.run(
      executor_,
      client_->call("/v1/share-targets/query", "POST", query("sa", first["next_cursor"], 5)), 10s);
  EXPECT_EQ(second["items"].size(), 5u);
  // Ten matches fill two pages of 5 exactly, so the end has to be known without a further, empty
  // page.
  EXPECT_TRUE(second["next_cursor"].is_null());

  json caps = SharingCoordinator::defaults();
  // Builds a complete grant request, so that each case below departs from an acceptable one in a
  // single respect.
  const auto grant = [&](json capabilities, std::string role, std::int64_t version,
                         std::string action, std::string who = kHanako) {
    return json{{"resource", resource},
                {"principal", {{"kind", "USER"}, {"id", who}}},
                {"role", role},
                {"capabilities", capabilities},
                {"expected_version", version},
                {"action", action}};
  };
  json exportOnly = caps;
  exportOnly["audio_export"] = true;
  json editAsViewer = caps;
  editAsViewer["edit_note"] = true;
  json missing = caps;
  missing.erase("audio_play");
  struct Case {
    const char* name;
    json body;
    std::int64_t status;
  };
  // Status 400 stands for a malformed request, 422 for a well-formed one that breaks a rule on
  // capabilities, 409 for a version or state that does not match, and 404 for an unknown
  // principal. No grant exists yet, so 0 is the matching version and 3 is stale.
  const Case cases[] = {
      {"export without play", grant(exportOnly, "VIEWER", 0, "UPSERT"), 422},
      {"editing viewer", grant(editAsViewer, "VIEWER", 0, "UPSERT"), 422},
      {"six capabilities", grant(missing, "VIEWER", 0, "UPSERT"), 422},
      {"stale version", grant(caps, "VIEWER", 3, "UPSERT"), 409},
      {"nothing to revoke", grant(caps, "VIEWER", 0, "REVOKE"), 409},
      {"unknown person", grant(caps, "VIEWER", 0, "UPSERT", "00000000-0000-4000-8000-0000000dffff"),
       404},
      {"lower-case action", grant(caps, "VIEWER", 0, "upsert"), 400},
  };
  // A fresh key for each case keeps one from being answered as a repeat of another.
  for (const Case& c : cases)
    EXPECT_EQ(status("/v1/grants", "PUT", c.body, crypto::UUID::random().uppercaseString()),
              c.status)
        << c.name;
  EXPECT_EQ(stores_.sharing->grantChangeCount(), 0);
  // The unaltered request is accepted, so the refusals above came from the altered parts and not
  // from the common ones.
  EXPECT_EQ(status("/v1/grants", "PUT", grant(caps, "VIEWER", 0, "UPSERT"),
                   crypto::UUID::random().uppercaseString()),
            200);
  EXPECT_EQ(stores_.sharing->grantChangeCount(), 1);
}

}  // namespace sharing_integration_test
}  // namespace norvale
