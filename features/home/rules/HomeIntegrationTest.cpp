/*
 * Drives list paging, trashing and restoring, search and the folder picker end to end, and checks
 * both what the coordinators report and which requests reached the double. The fixture seeds 120
 * meetings for one user and workspace, and each test starts from that store. A test starts an
 * action, iterates the loop until the phase or the loading flag settles, and only then reads the
 * result. The expected counts follow from the seed and from pages of 50.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "features/home/rules/MeetingPages.h"
#include "features/home/rules/NoteTrashCoordinator.h"
#include "features/home/rules/SearchCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/PaletteRoutes.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kUser = "3e0d4c2b-1a09-4f8e-9d7c-6b5a4f3e2d1c";
constexpr const char* kWorkspace = "c0ffee00-1234-4abc-9def-0123456789ab";

// The last group is n in twelve decimal digits, so n = 7 ends in 000000000007; 36 characters and
// the terminator fill the buffer exactly.
std::string seededID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// The home list and the trash panel over a real client: libsoup on a
// private main context iterated by the test, against the service double on
// its own thread.
class HomeIntegrationTest : public ::testing::Test {
 protected:
  HomeIntegrationTest() {
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    meetings_ = servicedouble::installMeetingRoutes(double_.service(), accounts_);
    // Must equal the access token the client is built with below; the meeting routes were given
    // the same accounts object.
    accounts_->addAccessToken("access", kUser);
    // Every third meeting is about the budget.
    for (int n = 1; n <= 120; ++n)
      meetings_->addMeeting(kWorkspace, kUser,
                            (n % 3 == 0 ? "予算会議 " : "会議 ") + std::to_string(n), seededID(n));
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = "access",
                              .refresh = "refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, keychain_},
        executor_);
  }
  ~HomeIntegrationTest() override {
    // The coordinator's calls go through client_, so it is destroyed before the client is closed.
    trash_.reset();
    client_->close();
    loop_.drain(100);
  }

  // Adapts the client to the call type the coordinators take, converting their query pairs to the
  // client's own. The lambda captures the fixture, so it may run only while client_ exists.
  NoteTrashCoordinator::Call call() {
    return [this](std::string path, std::string method, std::optional<json> body,
                  std::optional<std::string> key, NoteTrashCoordinator::QueryItems query) {
      NativeSessionClient::Query items;
      for (auto& [name, value] : query) items.push_back({std::move(name), std::move(value)});
      return client_->call(std::move(path), std::move(method), std::move(body), std::move(key),
                           std::move(items));
    };
  }

  // Fetches one page of the view in view_. Without a cursor the parameter is left out, which asks
  // for the first page. A refused request leaves here as an exception, which the bad-cursor test
  // relies on.
  json listPage(const std::optional<std::string>& cursor) {
    NativeSessionClient::Query query = {{"workspace_id", std::string(kWorkspace)},
                                        {"view", std::string(wireName(view_))},
                                        {"scope_kind", std::string("WORKSPACE")},
                                        {"limit", std::string("50")}};
    if (cursor) query.push_back({"cursor", *cursor});
    return loop_.run(
        executor_,
        client_->call("/v1/meetings", "GET", std::nullopt, std::nullopt, std::move(query)), 10s);
  }

  // The whole list of the current view, page by page.
  MeetingPages readAll(int* pages) {
    MeetingPages list;
    // The generation ties each accepted page to this refresh, so the same value goes with every
    // accept() below.
    const std::int64_t generation = list.beginRefresh(view_, false);
    *pages = 0;
    // Follows the cursor until a page brings none. The cap of ten ends the loop should the cursor
    // never run out; 120 meetings need three rounds.
    do {
      EXPECT_TRUE(list.accept(listPage(list.cursor), generation, false));
      ++*pages;
    } while (list.cursor && *pages < 10);
    return list;
  }

  // Matches by substring and keeps the order the double recorded. A needle of "/v1/meetings/",
  // with its final slash, therefore leaves out the list requests to /v1/meetings.
  std::vector<servicedouble::RecordedRequest> requestsTo(const std::string& needle) {
    std::vector<servicedouble::RecordedRequest> found;
    for (auto& request : double_.service().requests())
      if (request.path.find(needle) != std::string::npos) found.push_back(request);
    return found;
  }

  // The trash panel of a screen that stays open and reports nothing.
  class AlwaysAuthorized final : public NoteTrashHost {
   public:
    bool trashAuthorized() const override { return true; }
    void trashChanged() override {}
    void noteMoved(const std::string&) override {}
    void trashClosed() override {}
  };

  // Replaces any earlier coordinator and returns once the run has stopped: finished, failed, with
  // its outcome unknown or in need of a refresh. Which of these it was is for the caller to check.
  void runTrash(std::vector<std::string> notes, bool restore) {
    trash_ =
        std::make_unique<NoteTrashCoordinator>(executor_, kWorkspace, std::move(notes), restore,
                                               std::make_unique<AlwaysAuthorized>(), call());
    trash_->start();
    ASSERT_TRUE(loop_.iterateUntil(
        [this] {
          // Waiting for `done` alone would make a failed run use up the ten seconds instead of
          // showing its phase at once.
          return trash_->phase() == NoteTrashCoordinator::Phase::done ||
                 trash_->phase() == NoteTrashCoordinator::Phase::error ||
                 trash_->phase() == NoteTrashCoordinator::Phase::unknown ||
                 trash_->phase() == NoteTrashCoordinator::Phase::refresh;
        },
        10s));
  }

  // The order of these members matters: they are destroyed in reverse, so the loop, the executor
  // and the double outlive the client and the coordinator.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::MeetingStore> meetings_;
  std::shared_ptr<FakeGenericPasswordStore> keychain_ =
      std::make_shared<FakeGenericPasswordStore>();
  std::unique_ptr<APIClient> client_;
  std::unique_ptr<NoteTrashCoordinator> trash_;
  // The view that listPage and readAll ask for; a test assigns it to switch lists.
  HomeListView view_ = HomeListView::all;
};

TEST_F(HomeIntegrationTest, SeededListInThreePagesAndTrashOfTwoNotes) {
  int pages = 0;
  MeetingPages all = readAll(&pages);
  // 50 + 50 + 20 meetings: two pages that bring a cursor and a last one that does not.
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(all.items.size(), 120u);
  // This counts the members of one meeting object, not meetings, so a field added to or dropped
  // from the list rows shows up here.
  EXPECT_EQ(all.items[0].size(), 20u);

  runTrash({seededID(3), seededID(7)}, false);
  EXPECT_EQ(trash_->phase(), NoteTrashCoordinator::Phase::done);
  EXPECT_EQ(trash_->message(), "2件のノートをごみ箱に移動しました。");
  std::vector<std::string> order;
  for (const auto& request : requestsTo("/v1/meetings/"))
    order.push_back(request.method + " " + request.path);
  const std::string three = "/v1/meetings/" + seededID(3), seven = "/v1/meetings/" + seededID(7);
  // Each note is read, changed and read again, and the second note starts only after the first has
  // been read back.
  EXPECT_EQ(order, (std::vector<std::string>{"GET " + three, "POST " + three + "/lifecycle",
                                             "GET " + three, "GET " + seven,
                                             "POST " + seven + "/lifecycle", "GET " + seven}));

  // view_ still names the whole list here: 120 less the two trashed notes.
  EXPECT_EQ(readAll(&pages).items.size(), 118u);
  view_ = HomeListView::trash;
  MeetingPages trashed = readAll(&pages);
  ASSERT_EQ(trashed.items.size(), 2u);
  EXPECT_EQ(trashed.items[0]["lifecycle"], "TRASHED");

  runTrash({seededID(7)}, true);
  EXPECT_EQ(trash_->phase(), NoteTrashCoordinator::Phase::done);
  // view_ still names the trash: with note 7 restored, only note 3 is left in it.
  EXPECT_EQ(readAll(&pages).items.size(), 1u);
}

TEST_F(HomeIntegrationTest, LostReplyIsReconciledWithTheSameKeyAndAppliedOnce) {
  // The double carries out the change and then drops the reply, so the note is trashed but the
  // client cannot tell.
  double_.service().script("POST", "/v1/meetings/{id}/lifecycle",
                           servicedouble::ScriptedReply::dropAfterHandling());
  runTrash({seededID(5)}, false);
  // A lost reply may be reported neither as a success nor as a failure; the run stops at `unknown`
  // until it is told to reconcile.
  ASSERT_EQ(trash_->phase(), NoteTrashCoordinator::Phase::unknown) << trash_->message();
  trash_->handle("NOTE_TRASH_RECONCILE",
                 {{"epoch", trash_->epoch()}, {"revision", trash_->revision()}});
  ASSERT_TRUE(loop_.iterateUntil(
      [this] { return trash_->phase() == NoteTrashCoordinator::Phase::done; }, 10s))
      << trash_->message();
  const auto posts = requestsTo("/lifecycle");
  ASSERT_EQ(posts.size(), 2u);
  // The same body under the same key lets the service recognise the second post as a repeat of the
  // first.
  EXPECT_EQ(posts[0].body, posts[1].body);
  EXPECT_EQ(posts[0].header("Idempotency-Key"), posts[1].header("Idempotency-Key"));
  // Two missing headers would compare equal as well, so the presence of the key is checked
  // separately.
  EXPECT_TRUE(posts[0].header("Idempotency-Key"));
  // Applied once: one version step.
  EXPECT_EQ(meetings_->meeting(seededID(5), kUser)->at("version"), 2);
}

TEST_F(HomeIntegrationTest, SearchWithConditionsAndABusyRetry) {
  SearchCoordinator search(
      executor_, kWorkspace, [] { return true; }, call());
  // loading has to stay true across the busy retry, or this wait would end before the second
  // request is answered.
  const auto settle = [&] {
    return loop_.iterateUntil([&] { return search.snapshot()["loading"] == false; }, 10s);
  };
  // Only one 429 is scripted. The retry gets the routes' normal answer, which is why two requests
  // are expected below.
  double_.service().script(
      "POST", "/v1/search",
      servicedouble::ScriptedReply::respond(servicedouble::Reply::error(429, "SEARCH_BUSY")));
  search.search("予算");
  ASSERT_TRUE(settle());
  EXPECT_EQ(search.snapshot()["status"], "READY") << search.snapshot()["message"];
  // Every third of the 120 meetings has the word in its title, which makes 40, and they fit on one
  // page.
  EXPECT_EQ(search.snapshot()["message"], "このページに 40 件の一致があります。");
  EXPECT_EQ(requestsTo("/v1/search").size(), 2u);
  const json first = search.snapshot()["items"][0];
  EXPECT_EQ(first["sourceKind"], "TITLE");
  // The budget titles begin with the two-character word, so the match runs from 0 to 2, not to 6
  // as its UTF-8 bytes would give.
  EXPECT_EQ(first["matchStart"], 0);
  EXPECT_EQ(first["matchEnd"], 2);

  // The matches above are title matches; limited to another source kind, the same word finds
  // nothing.
  search.search("予算", std::nullopt, std::nullopt, std::nullopt, SearchSourceKind::raw);
  ASSERT_TRUE(settle());
  EXPECT_EQ(search.snapshot()["message"], "一致するノートはありません。");

  search.search("予算", std::nullopt,
                SearchDateFilter::make("2000-01-01", "2000-12-31", "Asia/Tokyo"), std::nullopt,
                SearchSourceKind::all);
  ASSERT_TRUE(settle());
  EXPECT_EQ(search.snapshot()["message"], "一致するノートはありません。");

  // The unbounded dates exclude nothing, so the folder, in which no meeting is filed, is what
  // empties the result.
  search.search("予算", std::nullopt, SearchDateFilter::unbounded("Asia/Tokyo"),
                SearchFolderScope::folder(seededID(999), "企画"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(search.snapshot()["message"], "一致するノートはありません。");
  search.close();
}

TEST_F(HomeIntegrationTest, PickerPagesTheDoublesFoldersAndItsFolderNarrowsTheSearch) {
  auto palette = servicedouble::installPaletteRoutes(double_.service(), accounts_);
  // Sixty folders overrun the picker's page of 50 and leave 10 for a second one. The last has a
  // name of its own, so that a picker search can find it alone.
  for (int n = 1; n <= 60; ++n)
    palette->addFolder(kWorkspace, seededID(1000 + n),
                       n == 60 ? std::string("経理") : "フォルダ" + std::to_string(n));
  // Three of the forty budget meetings are filed in the last folder.
  for (int n : {3, 6, 30})
    meetings_->setRecordFields(seededID(n), {{"folder_ids", json::array({seededID(1060)})}});
  SearchCoordinator search(
      executor_, kWorkspace, [] { return true; }, call());
  search.search("予算");
  SearchScopePicker& picker = search.scopePicker();
  // The picker and the search load separately, so both flags are awaited.
  const auto settled = [&] {
    return loop_.iterateUntil(
        [&] {
          return picker.snapshot()["loading"] == false && search.snapshot()["loading"] == false;
        },
        10s);
  };
  ASSERT_TRUE(settled());
  picker.open();
  ASSERT_TRUE(settled());
  EXPECT_EQ(picker.snapshot()["status"], "READY") << picker.snapshot()["message"];
  EXPECT_EQ(picker.snapshot()["items"].size(), 50u);
  picker.page("NEXT");
  ASSERT_TRUE(settled());
  EXPECT_EQ(picker.snapshot()["items"].size(), 10u);
  EXPECT_EQ(picker.snapshot()["page"], 2);
  picker.page("PREVIOUS");
  ASSERT_TRUE(settled());
  EXPECT_EQ(picker.snapshot()["items"].size(), 50u);
  const auto bodies = requestsTo("/v1/palette/query");
  // Opening, NEXT and PREVIOUS made one request each. Going back to the first page asks the
  // service again with a null cursor instead of showing a kept copy.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(json::parse(bodies[0].body)["cursor"], nullptr);
  EXPECT_TRUE(json::parse(bodies[1].body)["cursor"].is_string());
  EXPECT_EQ(json::parse(bodies[2].body)["cursor"], nullptr);

  picker.search("経理");
  ASSERT_TRUE(settled());
  ASSERT_EQ(picker.snapshot()["items"].size(), 1u);
  const std::optional<SearchFolderScope> scope =
      picker.result(picker.snapshot()["items"][0]["id"].get<std::string>());
  ASSERT_TRUE(scope);
  // 1000 + 60: the folder added last.
  EXPECT_EQ(scope->folderID(), seededID(1060));
  picker.close();
  search.search("予算", std::nullopt, std::nullopt, *scope);
  ASSERT_TRUE(settled());
  // Forty meetings match the word, but only 3, 6 and 30 are in the chosen folder.
  EXPECT_EQ(search.snapshot()["items"].size(), 3u) << search.snapshot()["message"];

  // Scripted just before the picker is opened again, so the refusal meets the request that opening
  // makes.
  double_.service().script("POST", "/v1/palette/query",
                           servicedouble::ScriptedReply::respond(
                               servicedouble::Reply::error(413, "PALETTE_SCOPE_TOO_LARGE")));
  picker.open();
  ASSERT_TRUE(settled());
  EXPECT_EQ(picker.snapshot()["status"], "ERROR");
  EXPECT_EQ(picker.snapshot()["message"],
            "フォルダの件数が対応上限を超えています。現在は候補を取得できません。");
  search.close();
}

TEST_F(HomeIntegrationTest, ListRefusesABadCursor) {
  view_ = HomeListView::all;
  // Neither text was handed out by the list; both must end in an HTTPFailure rather than fall back
  // to the first page.
  EXPECT_THROW(listPage(std::string("p999")), HTTPFailure);
  EXPECT_THROW(listPage(std::string("garbage")), HTTPFailure);
}

}  // namespace
}  // namespace norvale
