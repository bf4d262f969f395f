/*
 * Drives a folder tree coordinator through its commands and compares the JSON slot it publishes
 * with what an in-memory folder store holds. Time is virtual: a test issues a command, lets the
 * executor run, then reads the slot again, because rows and pages are named by tokens taken from
 * an earlier slot. The fixture doubles as the coordinator's host, so publications, opens and ways
 * back arrive at the test object itself. Snapshots taken through its helpers are kept with their
 * numbers and compared once more when the fixture is destroyed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "features/folders/navigation/FolderNavigationTreeCoordinator.h"
#include "features/folders/navigation/FolderNavigationTreeHost.h"
#include "features/folders/navigation/FolderNavigationWire.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/session/http/HTTPFailure.h"
#include "service-double/FolderStore.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using servicedouble::FolderStore;
using Coordinator = FolderNavigationTreeCoordinator;
using Route = FolderNavigationRoute;

constexpr char kTreeWorkspace[] = "00000000-0000-4000-8000-00000000b001";
constexpr char kTreeUser[] = "00000000-0000-4000-8000-00000000a001";
constexpr std::int64_t kTreeContext = 7;

// The double's folder model read through a 10 ms (virtual) round trip, with
// scripted refusals that take a read's place.
class Catalogue {
 public:
  // Thirty roots against a page limit of 25 give one full page and one of 5, so both page
  // directions can be tested. The three children hang under the first root, the one labelled
  // フォルダ1, which is why the tests expand that row.
  Catalogue() {
    store.seedWorkspace(kTreeWorkspace, kTreeUser);
    for (int i = 1; i <= 30; ++i)
      roots.push_back(store.addFolder(kTreeWorkspace, kTreeUser, "フォルダ" + std::to_string(i)));
    for (int i = 1; i <= 3; ++i)
      children.push_back(
          store.addFolder(kTreeWorkspace, kTreeUser, "子" + std::to_string(i), roots.front()));
  }

  // The closure holds a bare pointer to this object, so the catalogue must outlive any coordinator
  // given it. The second argument, a yes-or-no closure, is ignored: a read here runs to its end
  // even when nobody waits for it.
  Coordinator::ServiceCall call() {
    return [this](Coordinator::Query query, std::function<bool()>) -> Task<json> {
      return answer(std::move(query));
    };
  }

  // Takes the query by value because the coroutine suspends, and a reference to the caller's query
  // could dangle by the time it resumes.
  Task<json> answer(Coordinator::Query query) {
    // Noted before the wait, so the count covers reads that are still under way and those that end
    // in a refusal.
    queries.push_back(query);
    co_await sleepFor(ClockKind::uptime, 10ms);
    // A refusal is taken when the round trip ends, not when the read begins, and the store is then
    // not asked at all. One queued entry spoils exactly one read; an empty code becomes a failure
    // without a code.
    if (!refusals.empty()) {
      const auto [status, code] = refusals.front();
      refusals.pop_front();
      throw HTTPFailure(status, code.empty() ? std::nullopt : std::optional(code));
    }
    // Should a name occur twice in the query, the map keeps its first value.
    std::map<std::string, std::string> named(query.begin(), query.end());
    const FolderStore::Answer result =
        store.handle(kTreeUser, "GET", "/v1/containers/folders", named, "", "management-v2");
    // The store's own errors take the same path as scripted ones, so the coordinator sees one kind
    // of exception for both.
    if (result.status != 200) throw HTTPFailure(result.status, result.code);
    co_return result.body;
  }

  // An absent parameter and an empty one both give an empty string. Asking for a read that was
  // never made throws from at(), which fails the test instead of passing unnoticed.
  std::string value(std::size_t query, const std::string& name) const {
    for (const auto& [key, value] : queries.at(query))
      if (key == name) return value;
    return "";
  }

  FolderStore store;
  std::vector<std::string> roots;
  std::vector<std::string> children;
  std::vector<Coordinator::Query> queries;
  // Served first in, first out. Push an entry only once earlier reads have settled, or one of
  // those takes it instead of the read the test means.
  std::deque<std::pair<int, std::string>> refusals;
};

// The fixture is the application the tree reports to.
class FolderNavigationTree : public ::testing::Test, public FolderNavigationTreeHost {
 public:
  // Runs inside the coordinator's publication, so the state must already be consistent at that
  // moment. Taking the snapshot through numberedSnapshot also adds it to the record the destructor
  // checks.
  void treeChanged() override {
    ++changes;
    // Openers of a shown folder need the folders screen's slot beside
    // them; the rest is checked on its own.
    const std::optional<json> slot = numberedSnapshot();
    if (slot && (*slot)["backToken"].is_null() && (*slot)["childrenPopupOpenToken"].is_null()) {
      EXPECT_TRUE(FolderNavigationWire::state(&*slot, true, kTreeContext, "LIST", nullptr))
          << slot->dump();
    }
  }
  Route origin() override { return startedFrom; }
  Task<bool> open(std::string id, std::string ticket) override {
    // An empty std::function would throw when called, so an unset opener is answered as a failed
    // open.
    if (!opener) co_return false;
    co_return co_await opener(std::move(id), std::move(ticket));
  }
  Task<Coordinator::ReturnOutcome> back(Route route, std::string ticket) override {
    // The failed outcome leaves the route in the history, so a test without a goer can try the
    // same way back again.
    if (!goer) co_return Coordinator::ReturnOutcome::failed;
    co_return co_await goer(std::move(route), std::move(ticket));
  }

  // What a test's opens and ways back do; without them both fail.
  std::function<Task<bool>(std::string, std::string)> opener;
  std::function<Task<Coordinator::ReturnOutcome>(Route, std::string)> goer;
  Route startedFrom = Route::roots();

 protected:
  // The members are already built when the constructor body runs, so make() may hand out the
  // executor, the arbiter and this.
  FolderNavigationTree() { make(); }

  // The publisher keeps the slot while its number stands: whatever a test
  // did, no number it saw may have stood for two different slots.
  ~FolderNavigationTree() override {
    // The first value seen for a number is kept and later ones are compared with it: 5 with A
    // twice passes, 5 with A and then B fails. The record is not cleared by make(), so numbers
    // must also stay distinct across coordinators made within one test.
    std::map<std::uint64_t, std::string> shown;
    for (const auto& [number, value] : numbered) {
      const auto [kept, fresh] = shown.emplace(number, value);
      EXPECT_TRUE(fresh || kept->second == value)
          << "number " << number << " stood for two different slots";
    }
  }

  // Replaces the coordinator with a fresh one that is not yet activated, while catalogue,
  // executor, arbiter and recorded snapshots carry over. Tests that count reads after a second
  // make() therefore clear the queries first.
  void make() {
    Coordinator::Setup setup;
    setup.workspace = kTreeWorkspace;
    // The closures read the fixture's flags at each call, so a test changes the answer by
    // assigning the flag, without telling the coordinator.
    setup.current = [this] { return current; };
    setup.canInteract = [this] { return interact; };
    setup.call = catalogue.call();
    nav = std::make_unique<Coordinator>(executor, arbiter, std::move(setup));
    nav->setHost(this);
  }

  void settle() {
    // The condition is never true, so it never cuts the run short. The 10 s of virtual time are
    // ample for chains of 10 ms reads, such as a root page followed by the children of its
    // expanded root.
    executor.runUntil([] { return false; }, 10s);
  }

  // The snapshot, noted with the number that stands for it.
  std::optional<json> numberedSnapshot() {
    // The number is asked for first, since that is when the coordinator notices changed answers
    // from the outside closures. Taken the other way round, a new slot could be filed under the
    // old number.
    const std::uint64_t number = nav->snapshotRevision();
    std::optional<json> value = nav->snapshot(kTreeContext);
    numbered.emplace_back(number, value ? value->dump() : "none");
    return value;
  }

  json slot() {
    std::optional<json> value = numberedSnapshot();
    // No snapshot becomes a JSON null, which tests can check with is_null().
    return value ? *value : json();
  }

  // Stamps the payload with the epoch and revision of this moment, so the command is not stale on
  // their account; tokens inside the payload can still be old. It needs an active tree, because
  // indexing a const null JSON value throws.
  void command(const std::string& action, json payload, bool popupOnly = false) {
    const json now = slot();
    payload["navigationEpoch"] = now["epoch"];
    payload["projectionRevision"] = now["revision"];
    nav->handle(action, payload, popupOnly);
  }

  // The row token of the folder named `label` in `page`.
  static std::string rowOf(const json& page, const std::string& label) {
    // The first row with the label wins. An empty string means the label is not on this page,
    // though it may be on another, and tests use that to show absence.
    for (const json& row : page["items"])
      if (row["label"] == label) return row["rowToken"];
    return "";
  }

  ManualExecutor executor;
  FolderOperationArbiter arbiter{executor};
  Catalogue catalogue;
  bool current = true;
  bool interact = true;
  int changes = 0;
  std::vector<std::pair<std::uint64_t, std::string>> numbered;
  // Declared last so that it is destroyed first, while the executor, arbiter, catalogue and flags
  // it refers to still exist.
  std::unique_ptr<Coordinator> nav;
};

TEST_F(FolderNavigationTree, ReadsTheRootsPageByPageAndTheChildrenOfAnExpandedRoot) {
  EXPECT_FALSE(numberedSnapshot()) << "nothing before activation";
  nav->activate();
  // No time has passed since activation, so the read cannot have been answered yet.
  EXPECT_EQ(slot()["roots"]["phase"], "LOADING");
  settle();
  json now = slot();
  ASSERT_EQ(now["roots"]["phase"], "READY");
  EXPECT_EQ(now["roots"]["items"].size(), 25u);
  // The count is the total of 30 from the service, not the 25 rows on this page.
  EXPECT_EQ(now["roots"]["count"], (json{{"state", "KNOWN"}, {"value", 30}}));
  EXPECT_EQ(now["roots"]["scopeLabel"], "マイスペース");
  EXPECT_TRUE(now["roots"]["previousPageToken"].is_null());
  ASSERT_TRUE(now["roots"]["nextPageToken"].is_string());
  EXPECT_EQ(catalogue.queries.size(), 1u);
  EXPECT_EQ(
      catalogue.queries[0],
      (Coordinator::Query{{"workspace_id", kTreeWorkspace}, {"scope", "ROOTS"}, {"limit", "25"}}));

  command("FOLDER_NAV_TOGGLE",
          {{"rowToken", rowOf(now["roots"], "フォルダ1")}, {"expanded", true}});
  settle();
  now = slot();
  ASSERT_EQ(now["branches"].size(), 1u);
  EXPECT_EQ(now["branches"][0]["page"]["items"].size(), 3u);
  EXPECT_EQ(now["branches"][0]["page"]["items"][0]["level"], "CHILD");
  // Query 0 was the roots page, so query 1 is the read the toggle caused.
  EXPECT_EQ(catalogue.value(1, "parent_id"), catalogue.roots.front());

  // The next root page: the expanded root is not on it, so its branch goes,
  // and comes back (read again) with the first page.
  command("FOLDER_NAV_ROOTS_PAGE", {{"scopeToken", now["roots"]["scopeToken"]},
                                    {"pageToken", now["roots"]["nextPageToken"]}});
  settle();
  now = slot();
  EXPECT_EQ(now["roots"]["items"].size(), 5u);
  EXPECT_TRUE(now["branches"].empty());
  command("FOLDER_NAV_ROOTS_PAGE", {{"scopeToken", now["roots"]["scopeToken"]},
                                    {"pageToken", now["roots"]["previousPageToken"]}});
  settle();
  now = slot();
  EXPECT_EQ(now["roots"]["items"].size(), 25u);
  ASSERT_EQ(now["branches"].size(), 1u);
  EXPECT_EQ(now["branches"][0]["rootToken"], rowOf(now["roots"], "フォルダ1"));
  // The five reads are the first root page, the children, the second root page, the first page
  // again and the children again. Leaving a page thus keeps neither its rows nor its branches for
  // later.
  EXPECT_EQ(catalogue.queries.size(), 5u);

  // Collapsing asks for the focus on the row's disclosure.
  const std::string row = rowOf(now["roots"], "フォルダ1");
  // The token has to come from the slot read after paging back, as the row's earlier token
  // belonged to the page that was replaced.
  command("FOLDER_NAV_TOGGLE", {{"rowToken", row}, {"expanded", false}});
  now = slot();
  EXPECT_TRUE(now["branches"].empty());
  EXPECT_EQ(now["focusRequest"]["kind"], "DISCLOSURE");
  EXPECT_EQ(now["focusRequest"]["targetToken"], row);
}

TEST_F(FolderNavigationTree, ListsAskingForTheSamePageShareOneRead) {
  nav->activate();
  settle();
  json now = slot();
  // The baseline lets the later checks speak of additional reads only.
  const std::size_t before = catalogue.queries.size();
  // A roots popup over the loaded roots shows the same rows under new tokens.
  command("FOLDER_NAV_POPUP_OPEN", {{"openToken", now["rootsPopupOpenToken"]}});
  now = slot();
  EXPECT_EQ(catalogue.queries.size(), before);
  ASSERT_EQ(now["popup"]["status"], "OPEN");
  EXPECT_EQ(now["popup"]["page"]["items"].size(), 25u);
  // The same folder carries a different token in each list, so a token tells which list a command
  // came from as well as which folder.
  EXPECT_NE(now["popup"]["page"]["items"][0]["rowToken"], now["roots"]["items"][0]["rowToken"]);

  // An expanded root that becomes the current folder: its branch and the
  // header wait for one read, and the branch's page fills the header.
  command("FOLDER_NAV_POPUP_CLOSE",
          {{"openToken", now["popup"]["openToken"]}, {"popupRevision", now["popup"]["revision"]}});
  now = slot();
  EXPECT_EQ(now["focusRequest"]["kind"], "POPUP_OPENER");
  command("FOLDER_NAV_TOGGLE",
          {{"rowToken", rowOf(now["roots"], "フォルダ1")}, {"expanded", true}});
  // Attached without letting time pass, so the branch's read is still under way and the header
  // joins it. After a settle() the branch would already be ready and the header would need a read
  // of its own.
  nav->attachCurrent(FolderNavigationCurrent{catalogue.roots.front(), std::nullopt, "フォルダ1",
                                             std::nullopt, 1, 1},
                     false);
  settle();
  now = slot();
  EXPECT_EQ(catalogue.queries.size(), before + 1) << "the branch and the header share one read";
  EXPECT_EQ(now["currentChildrenCount"], (json{{"state", "KNOWN"}, {"value", 3}}));
  EXPECT_TRUE(now["childrenPopupOpenToken"].is_string());
  // The current mark follows the attached folder's id, so it appears on the roots row although the
  // folder was attached through another path.
  EXPECT_TRUE(now["roots"]["items"][0]["isCurrent"]);
}

TEST_F(FolderNavigationTree, FailedReadsSayWhyAndRetryLostAccessTakesTheBranchOrEverything) {
  struct Case {
    const char* name;
    int status;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"503", 503, "", "フォルダーの読み込みに失敗しました。再試行してください。（HTTP 503）"},
      {"cursor", 400, "CURSOR_INVALID",
       "一覧が変更されました。先頭から読み直してください。（確認コード: CURSOR_INVALID / HTTP "
       "400）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a coordinator that has never read anything; otherwise a count from the
    // previous case could turn UNKNOWN into STALE.
    make();
    catalogue.queries.clear();
    catalogue.refusals.push_back({c.status, c.code});
    nav->activate();
    settle();
    json now = slot();
    ASSERT_EQ(now["roots"]["phase"], "FAILED");
    EXPECT_EQ(now["roots"]["message"], c.message);
    // No read has succeeded, so there is no earlier total to show as stale.
    EXPECT_EQ(now["roots"]["count"]["state"], "UNKNOWN");
    command("FOLDER_NAV_RETRY", {{"scopeToken", now["roots"]["scopeToken"]}});
    settle();
    EXPECT_EQ(slot()["roots"]["phase"], "READY");
    // One refused read and one retry: the failure by itself must not trigger another read.
    EXPECT_EQ(catalogue.queries.size(), 2u);
  }

  // A refused children read collapses its root and leaves the roots to be
  // read again from the start.
  make();
  nav->activate();
  settle();
  json now = slot();
  // Queued after the roots have settled, so the children's read is the one that takes it.
  catalogue.refusals.push_back({404, "NOT_FOUND"});
  command("FOLDER_NAV_TOGGLE",
          {{"rowToken", rowOf(now["roots"], "フォルダ1")}, {"expanded", true}});
  settle();
  now = slot();
  EXPECT_TRUE(now["branches"].empty());
  EXPECT_EQ(now["roots"]["phase"], "FAILED");
  EXPECT_EQ(now["roots"]["message"],
            "フォルダーへのアクセスを確認できません。一覧を読み直してください。");
  command("FOLDER_NAV_RETRY", {{"scopeToken", now["roots"]["scopeToken"]}});
  settle();
  EXPECT_EQ(slot()["roots"]["phase"], "READY");

  // A refused roots read ends the navigation.
  make();
  // Here the refusal is queued before activation and so meets the roots read. Unlike the 503 above
  // it leaves no FAILED list to retry: the snapshot itself is gone.
  catalogue.refusals.push_back({401, ""});
  nav->activate();
  settle();
  EXPECT_FALSE(numberedSnapshot());
  EXPECT_FALSE(nav->alive());
}

TEST_F(FolderNavigationTree, IgnoresStaleForeignAndPopupOnlyCommands) {
  nav->activate();
  settle();
  const json now = slot();
  const std::size_t reads = catalogue.queries.size();
  // One payload serves all the variants below. Each differs from an acceptable command in a single
  // respect, so a refusal can have only that cause.
  const json page = {{"scopeToken", now["roots"]["scopeToken"]},
                     {"pageToken", now["roots"]["nextPageToken"]},
                     {"navigationEpoch", now["epoch"]}};
  json stale = page;
  // One revision behind the slot, as a click on a page that has just been replaced would be.
  stale["projectionRevision"] = now["revision"].get<std::int64_t>() - 1;
  nav->handle("FOLDER_NAV_ROOTS_PAGE", stale, false);
  json popupOnly = page;
  popupOnly["projectionRevision"] = now["revision"];
  // The payload is entirely current; only the flag, which limits the sender to popup commands,
  // rules out paging the roots.
  nav->handle("FOLDER_NAV_ROOTS_PAGE", popupOnly, true);
  json foreign = popupOnly;
  // Well formed, but not a token the coordinator gave out.
  foreign["pageToken"] = "00000000-0000-4000-8000-000000000001";
  nav->handle("FOLDER_NAV_ROOTS_PAGE", foreign, false);
  interact = false;
  nav->handle("FOLDER_NAV_ROOTS_PAGE", popupOnly, false);
  current = false;
  // Interaction is allowed again, so only the session flag can stop the next command. The tree
  // ignores it without ending, as the accepted command further down shows.
  interact = true;
  nav->handle("FOLDER_NAV_ROOTS_PAGE", popupOnly, false);
  current = true;
  settle();
  EXPECT_EQ(catalogue.queries.size(), reads);
  // An ignored command must leave the revision alone too, or the other commands the user has on
  // screen would become stale.
  EXPECT_EQ(slot()["revision"], now["revision"]);
  nav->handle("FOLDER_NAV_ROOTS_PAGE", popupOnly, false);
  settle();
  EXPECT_EQ(catalogue.queries.size(), reads + 1) << "the same command, current, is taken";
}

TEST_F(FolderNavigationTree, OpensAndGoesBackUnderATicketKeepingAtMost64Routes) {
  nav->activate();
  settle();
  std::vector<std::string> opened;
  std::optional<std::string> heldTicket;
  std::function<void()> release;
  bool answer = true;
  // The origin is asked for at the open and kept as the route back, which is why the last return
  // below leads to home with id MINE.
  startedFrom = Route::home("MINE");
  opener = [&](std::string id, std::string ticket) -> Task<bool> {
    opened.push_back(id);
    heldTicket = ticket;
    // The wait keeps the open unfinished, so the test can look at the tree while the ticket is
    // held.
    co_await sleepFor(ClockKind::uptime, 5ms);
    co_return answer;
  };
  std::vector<Route> backs;
  Coordinator::ReturnOutcome outcome = Coordinator::ReturnOutcome::failed;
  goer = [&](Route route, std::string) -> Task<Coordinator::ReturnOutcome> {
    backs.push_back(route);
    co_return outcome;
  };
  json now = slot();
  command("FOLDER_NAV_OPEN", {{"rowToken", rowOf(now["roots"], "フォルダ2")}});
  // Starts the opener but leaves it in its 5 ms sleep, as the checks on the held ticket require.
  executor.runUntilIdle();
  now = slot();
  ASSERT_TRUE(heldTicket);
  EXPECT_FALSE(now["canInteract"]) << "no command while an open runs";
  EXPECT_TRUE(nav->ownsEntry(*heldTicket));
  command("FOLDER_NAV_OPEN", {{"rowToken", rowOf(now["roots"], "フォルダ3")}});
  // Attached while the open still runs, as an application would do when it shows the folder before
  // its open returns. The third folder's open just before is ignored, so only one id reaches the
  // opener.
  nav->attachCurrent(
      FolderNavigationCurrent{catalogue.roots[1], std::nullopt, "フォルダ2", std::nullopt, 1, 1},
      true);
  settle();
  EXPECT_EQ(opened, std::vector<std::string>{catalogue.roots[1]});
  now = slot();
  EXPECT_TRUE(now["canInteract"]);
  ASSERT_TRUE(now["backToken"].is_string());
  EXPECT_EQ(nav->historySizeForTesting(), 1u);

  // A failed way back keeps the route; a returned one takes it.
  command("FOLDER_NAV_BACK", {{"backToken", now["backToken"]}});
  settle();
  EXPECT_EQ(nav->historySizeForTesting(), 1u);
  outcome = Coordinator::ReturnOutcome::returned;
  // The token is read from the slot again because the failed attempt may have replaced it.
  command("FOLDER_NAV_BACK", {{"backToken", slot()["backToken"]}});
  settle();
  // Both attempts reached the host, so the failed one was really tried and not dropped as a stale
  // command.
  ASSERT_EQ(backs.size(), 2u);
  EXPECT_EQ(backs[1].kind, Route::Kind::home);
  EXPECT_EQ(backs[1].id, "MINE");
  EXPECT_EQ(nav->historySizeForTesting(), 0u);

  // Every open starts from the same origin, so equal routes are kept separately and 65 opens reach
  // the limit of 64. Each one must settle, since a running open blocks the next, and i % 25 stays
  // within the rows of one page.
  for (int i = 0; i < 65; ++i) {
    command("FOLDER_NAV_OPEN", {{"rowToken", slot()["roots"]["items"][i % 25]["rowToken"]}});
    settle();
  }
  EXPECT_EQ(nav->historySizeForTesting(), 64u);
  // With no history a root goes back to the roots, a subfolder to its parent.
  nav->enterGlobalCatalog();
  EXPECT_EQ(nav->historySizeForTesting(), 0u);
  nav->attachCurrent(
      FolderNavigationCurrent{catalogue.children[0], catalogue.roots[0], "子1", "フォルダ1", 1, 2},
      true);
  command("FOLDER_NAV_BACK", {{"backToken", slot()["backToken"]}});
  settle();
  EXPECT_EQ(backs.back().kind, Route::Kind::folder);
  EXPECT_EQ(backs.back().id, catalogue.roots[0]);
}

TEST_F(FolderNavigationTree, FollowsTheApplicationsOwnWritesAndDeletions) {
  nav->activate();
  settle();
  json now = slot();
  command("FOLDER_NAV_TOGGLE",
          {{"rowToken", rowOf(now["roots"], "フォルダ1")}, {"expanded", true}});
  settle();
  catalogue.queries.clear();
  // The folder is stored before the coordinator hears of it, so the reads that knownWrite starts
  // already find it.
  const std::string child =
      catalogue.store.addFolder(kTreeWorkspace, kTreeUser, "子4", catalogue.roots.front());
  nav->knownWrite("CREATE_CHILD", std::nullopt, catalogue.roots.front(), child);
  settle();
  // Roots first, then the one expanded branch; the indexes below rely on that order.
  ASSERT_EQ(catalogue.queries.size(), 2u);
  EXPECT_EQ(catalogue.value(0, "seek_id"), "") << "the roots are read again without a seek";
  EXPECT_EQ(catalogue.value(1, "seek_id"), child);
  EXPECT_EQ(slot()["branches"][0]["page"]["items"].size(), 4u);

  catalogue.queries.clear();
  const std::string made = catalogue.store.addFolder(kTreeWorkspace, kTreeUser, "新しいフォルダ");
  nav->knownWrite("CREATE", std::nullopt, std::nullopt, made);
  settle();
  ASSERT_GE(catalogue.queries.size(), 1u);
  EXPECT_EQ(catalogue.value(0, "seek_id"), made);
  now = slot();
  EXPECT_FALSE(rowOf(now["roots"], "新しいフォルダ").empty()) << "the page that holds it";
  EXPECT_TRUE(now["branches"].empty()) << "its expanded root is on another page";

  // Deleting the shown folder's subtree: no way back, no children opener,
  // and the roots are read again rather than left idle.
  nav->attachCurrent(FolderNavigationCurrent{catalogue.roots.front(), std::nullopt, "フォルダ1",
                                             std::nullopt, 1, 1},
                     true);
  settle();
  EXPECT_TRUE(slot()["backToken"].is_string());
  // The folders remain in the store. What is checked is how the coordinator drops them from its
  // own state at once, before any new read answers.
  nav->deletedSubtree({catalogue.roots.front(), child});
  now = slot();
  EXPECT_TRUE(now["childrenPopupOpenToken"].is_null());
  EXPECT_TRUE(now["currentChildrenCount"].is_null());
  EXPECT_TRUE(now["backToken"].is_null());
  EXPECT_TRUE(now["branches"].empty());
  EXPECT_EQ(now["roots"]["phase"], "LOADING");
  settle();
  EXPECT_EQ(slot()["roots"]["phase"], "READY");
}

TEST_F(FolderNavigationTree, AReadNobodyWantsAnyMoreChangesNothing) {
  nav->activate();
  settle();
  json now = slot();
  const std::size_t before = catalogue.queries.size();
  // Expanded and collapsed before the children came: the page is dropped.
  const std::string row = rowOf(now["roots"], "フォルダ1");
  command("FOLDER_NAV_TOGGLE", {{"rowToken", row}, {"expanded", true}});
  // No time passes between the two toggles, so the children's read cannot have answered when its
  // branch goes.
  command("FOLDER_NAV_TOGGLE", {{"rowToken", row}, {"expanded", false}});
  const json collapsed = slot();
  settle();
  // At most one read: whether it was already sent when the collapse came is left open.
  EXPECT_LE(catalogue.queries.size(), before + 1);
  // Equal revisions show that the late page was dropped without a publication.
  EXPECT_EQ(slot()["revision"], collapsed["revision"]);
  EXPECT_TRUE(slot()["branches"].empty());

  // Retired while a page is on its way: nothing is published, the flight
  // ends by itself.
  now = slot();
  command("FOLDER_NAV_ROOTS_PAGE", {{"scopeToken", now["roots"]["scopeToken"]},
                                    {"pageToken", now["roots"]["nextPageToken"]}});
  executor.runUntilIdle();
  EXPECT_EQ(nav->flightCountForTesting(), 1u);
  nav->retire();
  // Taken after retire(), because retiring itself reports one last change.
  const int changed = changes;
  settle();
  EXPECT_FALSE(numberedSnapshot());
  EXPECT_EQ(changes, changed);
  EXPECT_EQ(nav->flightCountForTesting(), 0u);
}

// The slot reads two closures that signal nothing when their answers
// change: the session's and whether the user may act. Asked for its number,
// the coordinator sees what they answer now.
TEST_F(FolderNavigationTree, TheNumberFollowsTheAnswersOfTheOutsideClosures) {
  nav->activate();
  settle();
  const json ready = slot();
  ASSERT_EQ(ready["canInteract"], true);
  interact = false;
  EXPECT_EQ(slot()["canInteract"], false);
  current = false;
  // A false session answer hides the slot without ending the tree, since the same slot returns
  // below.
  EXPECT_TRUE(slot().is_null());
  current = true;
  interact = true;
  // The slot is equal down to its revision, although it read differently in between. The snapshot
  // number therefore has to move where the slot's own revision does not, which the destructor's
  // check enforces.
  EXPECT_EQ(slot(), ready);
  EXPECT_EQ(changes, 2) << "the closures' answers are seen, not signalled";

  // A way back entered without a publication (as the tests' own entry
  // does) still takes the user's hands off.
  nav->backForTesting(Route::roots());
  EXPECT_EQ(slot()["canInteract"], false);
}

TEST_F(FolderNavigationTree, EverySnapshotOfRandomRunsPassesTheSlotCheck) {
  // A fixed seed and plain modulo draws make a failing run repeatable; the standard fixes the
  // generator's output but not that of its distributions.
  std::mt19937 random(39);
  const std::vector<std::string> actions = {"FOLDER_NAV_ROOTS_PAGE",    "FOLDER_NAV_TOGGLE",
                                            "FOLDER_NAV_CHILDREN_PAGE", "FOLDER_NAV_POPUP_OPEN",
                                            "FOLDER_NAV_POPUP_CLOSE",   "FOLDER_NAV_POPUP_PAGE",
                                            "FOLDER_NAV_OPEN",          "FOLDER_NAV_RETRY"};
  opener = [](std::string, std::string) -> Task<bool> { co_return true; };
  nav->activate();
  int checked = 0;
  for (int step = 0; step < 400; ++step) {
    // Time moves in about one step of four, so many commands meet lists that are still loading.
    if (random() % 4 == 0) executor.advance(10ms);
    // Only 503 is queued, as it leaves a list that can be retried; a refused roots read such as a
    // 401 would end the tree and the run with it.
    if (random() % 9 == 0) catalogue.refusals.push_back({503, ""});
    const json now = slot();
    if (!now.is_object()) break;
    std::vector<std::string> tokens;
    // A closed popup has a null page, which contributes nothing.
    const auto collect = [&](const json& page) {
      if (!page.is_object()) return;
      for (const json& row : page["items"]) tokens.push_back(row["rowToken"]);
      for (const char* key : {"scopeToken", "previousPageToken", "nextPageToken"})
        if (page[key].is_string()) tokens.push_back(page[key]);
    };
    collect(now["roots"]);
    for (const json& branch : now["branches"]) collect(branch["page"]);
    collect(now["popup"]["page"]);
    if (now["rootsPopupOpenToken"].is_string()) tokens.push_back(now["rootsPopupOpenToken"]);
    if (tokens.empty()) continue;
    // Tokens of every kind share one pool, so many commands name the wrong kind of thing. Those
    // must be refused cleanly, while lucky draws really page, toggle, open or retry.
    const auto pick = [&] { return tokens[random() % tokens.size()]; };
    const std::string action = actions[random() % actions.size()];
    json payload;
    if (action == "FOLDER_NAV_ROOTS_PAGE")
      payload = {{"scopeToken", pick()}, {"pageToken", pick()}};
    if (action == "FOLDER_NAV_TOGGLE")
      payload = {{"rowToken", pick()}, {"expanded", random() % 2 == 0}};
    if (action == "FOLDER_NAV_CHILDREN_PAGE")
      payload = {{"rootToken", pick()}, {"scopeToken", pick()}, {"pageToken", pick()}};
    if (action == "FOLDER_NAV_POPUP_OPEN") payload = {{"openToken", pick()}};
    if (action == "FOLDER_NAV_POPUP_CLOSE")
      payload = {{"openToken", pick()}, {"popupRevision", now["popup"]["revision"]}};
    if (action == "FOLDER_NAV_POPUP_PAGE")
      payload = {{"openToken", pick()},
                 {"popupRevision", now["popup"]["revision"]},
                 {"scopeToken", pick()},
                 {"pageToken", pick()}};
    if (action == "FOLDER_NAV_OPEN") payload = {{"rowToken", pick()}};
    if (action == "FOLDER_NAV_RETRY") payload = {{"scopeToken", pick()}};
    // command() stamps the current epoch and revision, so a step is refused for its tokens or its
    // popup flag and not for being late.
    command(action, payload, random() % 5 == 0);
    // Checked right after the command, which catches states between a command and its answer.
    const std::optional<json> after = numberedSnapshot();
    ASSERT_TRUE(after);
    ASSERT_TRUE(FolderNavigationWire::state(&*after, true, kTreeContext, "LIST", nullptr))
        << action << " " << after->dump();
    ++checked;
  }
  settle();
  // Guards against a run that passes because it did little: steps without tokens are not counted,
  // and an ended tree leaves the loop early.
  EXPECT_GT(checked, 300);
  EXPECT_GT(changes, 50);
}

}  // namespace
}  // namespace norvale
