/*
 * Drives a real recipes owner inside a launched application by posting the screen's commands.
 * Requests go to a fake transport that records them, calls on the scripted owners collect in the
 * harness's flows, and the outcome is read back from the projected state. Work is queued, so a
 * test posts a command, drains it with run() and only then checks the settled result; a check
 * placed before the drain looks at the waiting state on purpose. The tests cover entering and
 * leaving the screen, the reuse of parked coordinators, and the chats that can hold an opening
 * back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/AppRecipeEnvironment.h"
#include "features/account/flows/AccountState.h"
#include "features/chat/rules/FakeChatCoordinator.h"
#include "features/chat/rules/FakeChatHost.h"
#include "features/home/flows/HomeState.h"
#include "features/home/flows/HomeStateForTesting.h"
#include "features/recipes/glue/RecipeOwner.h"
#include "features/recipes/palette/RecipeCoordinator.h"
#include "features/settings/flows/SettingsStateForTesting.h"

namespace norvale {
namespace recipe_owner_test {

using json = nlohmann::json;

FakeHTTPTransport::Reply reply(int status, const json& body) {
  FakeHTTPTransport::Reply answer;
  answer.status = status;
  answer.headers = HTTPHeaders{{"Content-Type", "application/json"}};
  answer.body = body.dump();
  return answer;
}

// Eight hex digits and the fixed tail make 36 characters, so the buffer of 37 leaves room for the
// terminator. recipeID(2) is 00000002-0000-4000-8000-00000000000a.
std::string recipeID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-00000000000a", n);
  return text;
}

// The service grants editing and copying here, so a slot that shows either as false got that from
// the application and not from this answer.
json serviceItem(int n) {
  return {{"id", recipeID(n)},
          {"version", 2},
          {"contents",
           {{"kind", "RECIPE"},
            {"name", "レシピ " + std::to_string(n)},
            {"description", ""},
            {"prompt", "要約してください。"},
            {"scenario", "AFTER"},
            {"target", "MULTIPLE"}}},
          {"origin", "CURATED"},
          {"saved", false},
          {"saved_version", 1},
          {"can_edit", true},
          {"can_copy", true}};
}

// A launched fixture application whose recipes owner is the real one; every
// other owner is scripted, and the service is a fake transport with one page
// of two recipes and an empty target search.
class RecipeOwnerTest : public ::testing::Test {
 protected:
  RecipeOwnerTest() {
    harness_.useFixtureEnvironment();
    // Has to be set before launch(), which is when the owners get made. The delegate's owners
    // share ownership of the recipes owner; the fixture keeps a plain pointer to reach its testing
    // accessors.
    harness_.makeOwners = [this](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness_.flows);
      auto owner = std::make_shared<RecipeOwner>(makeAppRecipeEnvironment(delegate, owners));
      owner_ = owner.get();
      owners.recipes = owner;
      return owners;
    };
    harness_.launch();
    harness_.loadPage();
    // Installed after the launch and the page load, so requests_ starts without their traffic.
    // Only the part of the URL from /v1/ on is recorded, query included.
    harness_.http.setHandler([this](const HTTPRequest& request) {
      const std::string path = request.url.substr(request.url.find("/v1/"));
      requests_.push_back(request.method + " " + path);
      // A prefix match, since the query varies. The question mark keeps the list apart from a
      // single recipe: /v1/templates-recipes/ followed by an id falls through to the 503 below.
      if (request.method == "GET" && path.rfind("/v1/templates-recipes?", 0) == 0)
        return reply(200, {{"items", {serviceItem(1), serviceItem(2)}},
                           {"saved_available", true},
                           {"next_cursor", nullptr},
                           {"can_create", true}});
      if (path == "/v1/ai/summary-models")
        return reply(200,
                     {{"models", {{{"id", "standard"}, {"label", "標準"}, {"available", true}}}}});
      if (path == "/v1/palette/query")
        return reply(200, {{"items", json::array()}, {"next_cursor", nullptr}});
      return reply(503, {{"code", "UNAVAILABLE"}});
    });
  }

  // Queued work goes first, so that the pushes it leads to are there to be accepted before a test
  // reads the projection.
  void run() {
    harness_.executor.runUntilIdle();
    harness_.acceptPushes();
  }
  std::string screen() { return harness_.projected()["screen"]; }
  json recipes() { return harness_.projected()["recipeState"]; }
  // Matches the whole recorded string, argument included, as in "selectView MINE". The record
  // grows over a test unless it is cleared, so a match says the call happened at some point, not
  // that it was the latest.
  bool called(const std::string& call) const {
    const auto& calls = harness_.flows->calls;
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so later checks still
  // run and may fail in its wake.
  void open(const std::string& view) {
    // The list shows `view` before the user asks for recipes.
    homeStateForTesting(*harness_.delegate->owners().home).pages.view =
        homeListViewFromWire(view).value();
    harness_.delegate->publishShell(false);
    run();
    harness_.post("OPEN_RECIPES");
    run();
    ASSERT_EQ(screen(), "RECIPES");
  }
  void close() {
    harness_.post("CLOSE_RECIPES");
    run();
    ASSERT_EQ(screen(), "LIST");
  }

  AppHarness harness_;
  // Not owning; set while the harness launches and valid as long as the delegate holds its owners.
  RecipeOwner* owner_ = nullptr;
  std::vector<std::string> requests_;
};

TEST_F(RecipeOwnerTest, OpensTheListWithoutEditingAndLeavesToTheEntryView) {
  open("MINE");
  // A copy, which matters further down: once the screen is closed the projected slot is null, yet
  // the epoch is still needed to post a stale command.
  const json slot = recipes();
  ASSERT_TRUE(slot.is_object());
  EXPECT_EQ(slot["items"].size(), 2u);
  EXPECT_EQ(slot["contextMine"], true);
  EXPECT_EQ(slot["status"], "この接続ではレシピ編集の端末保存を利用できません。");
  // Without an editor nothing may be created, edited or copied.
  EXPECT_EQ(slot["canCreate"], false);
  EXPECT_EQ(slot["items"][0]["canEdit"], false);
  EXPECT_EQ(slot["items"][0]["canCopy"], false);
  EXPECT_TRUE(called("confirmDiscard"));
  EXPECT_TRUE(called("hideFolders"));

  // A preview goes through to the service with the slot's own counters.
  harness_.post("PREVIEW_RECIPE", {{"recipeEpoch", slot["epoch"]},
                                   {"revision", slot["revision"]},
                                   {"id", recipeID(2)},
                                   {"itemRevision", 2}});
  run();
  // Checks only that the request went out, with the workspace and the edit capability in its
  // query. The fixture answers it with 503.
  EXPECT_NE(std::find(requests_.begin(), requests_.end(),
                      "GET /v1/templates-recipes/" + recipeID(2) + "?workspace_id=" +
                          accountStateOf(*harness_.delegate).workspace + "&edit_capability=1"),
            requests_.end())
      << ::testing::PrintToString(requests_);

  close();
  EXPECT_TRUE(called("selectView MINE")) << ::testing::PrintToString(harness_.flows->calls);
  // Leaving to MINE brings no calendar refresh; leaving to ALL does, as the coordinator test below
  // expects.
  EXPECT_FALSE(called("refreshCalendarIfDue"));
  EXPECT_TRUE(recipes().is_null());
  // Off the screen its commands reach nothing.
  const std::size_t sent = requests_.size();
  harness_.post(
      "LOAD_RECIPES",
      {{"recipeEpoch", slot["epoch"]}, {"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
  run();
  EXPECT_EQ(requests_.size(), sent);
}

// 戻る from a screen entered from a note: the screen stays, shown as
// loading, while the note and its meeting are read; the note opens only
// while nothing moved meanwhile, and a failed read leads home.
TEST_F(RecipeOwnerTest, TheEntryNoteIsReadBeforeTheScreenGoesBackToIt) {
  const std::string meeting = "00000000-0000-4000-8000-00000000c001";
  // One way the return can end: whether the reads succeed, what happens during the first of them,
  // the screen expected afterwards and the call that proves it. A null call means that neither the
  // note nor home may be opened.
  struct Case {
    const char* name;
    bool answered;
    std::function<void(AppDelegate&)> meanwhile;
    ShellScreen screen;
    const char* call;
  };
  const std::vector<Case> cases = {
      {"the note is read", true, [](AppDelegate&) {}, ShellScreen::note, "adoptAuthoritativeNote"},
      {"the read fails", false, [](AppDelegate&) {}, ShellScreen::list, "goHome"},
      {"the settings opened meanwhile", true,
       [](AppDelegate& d) { settingsStateForTesting(*d.owners().settings).settingsOpen = true; },
       ShellScreen::recipes, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppDelegate& d = *harness_.delegate;
    settingsStateForTesting(*d.owners().settings).settingsOpen = false;
    // The open note carries the account's own workspace, and the shell is put on the note screen,
    // so that OPEN_RECIPES records this note as the place to go back to.
    noteStateOf(d).open =
        OpenNote::read(json{{"id", meeting}, {"workspace_id", accountStateOf(d).workspace}});
    noteStateOf(d).setKind(NoteKind::raw);
    d.setShellScreen(ShellScreen::note);
    d.publishShell(false);
    run();
    harness_.post("OPEN_RECIPES");
    run();
    ASSERT_EQ(screen(), "RECIPES");

    // The case is captured by copy because the handler stays installed after this round of the
    // loop.
    harness_.http.setHandler([&, c](const HTTPRequest& request) {
      const std::string path = request.url.substr(request.url.find("/v1/"));
      requests_.push_back(request.method + " " + path);
      // What happens while the read is under way.
      if (requests_.size() == 1) c.meanwhile(d);
      if (!c.answered) return reply(503, {{"code", "UNAVAILABLE"}});
      if (path == "/v1/meetings/" + meeting)
        return reply(200, {{"id", meeting}, {"workspace_id", accountStateOf(d).workspace}});
      if (path == "/v1/meetings/" + meeting + "/notes/RAW")
        return reply(200, {{"meeting_id", meeting}, {"kind", "RAW"}});
      return reply(503, {{"code", "UNAVAILABLE"}});
    });
    // Cleared after the entry and before the exit: the handler takes a request count of one as the
    // first read, and the checks below must see only what leaving caused.
    harness_.flows->calls.clear();
    requests_.clear();
    harness_.post("CLOSE_RECIPES");
    run();
    EXPECT_EQ(d.shellScreen(), c.screen);
    // The pending mark has to drop in all three cases, also when the return is abandoned and the
    // recipes screen stays.
    EXPECT_FALSE(owner_->recipeState().recipeEntryPending);
    if (c.call) {
      EXPECT_TRUE(called(c.call)) << ::testing::PrintToString(harness_.flows->calls);
    } else {
      EXPECT_FALSE(called("adoptAuthoritativeNote"));
      EXPECT_FALSE(called("goHome"));
    }
    // Holds for the first case alone. The comparison is exact, so it also fixes the order, the
    // meeting before its note, and rules out further requests.
    if (c.answered && c.call)
      EXPECT_EQ(requests_,
                (std::vector<std::string>{"GET /v1/meetings/" + meeting,
                                          "GET /v1/meetings/" + meeting + "/notes/RAW"}));
    // Back on the list for the next case.
    settingsStateForTesting(*d.owners().settings).settingsOpen = false;
    d.setShellScreen(ShellScreen::list);
    d.publishShell(false);
    run();
  }
}

TEST_F(RecipeOwnerTest, KeepsOneCoordinatorPerEntryViewAndParksTheOther) {
  open("ALL");
  RecipeCoordinator* all = owner_->coordinatorForTesting();
  const std::int64_t epoch = recipes()["epoch"];
  close();
  EXPECT_TRUE(called("selectView ALL"));
  EXPECT_TRUE(called("refreshCalendarIfDue"));

  // A coordinator counts its showings in its epoch: a fresh one starts
  // again from the first.
  open("ALL");
  // The same address alone could belong to a new coordinator placed where the old one was; the
  // higher epoch below shows that this one was kept.
  EXPECT_EQ(owner_->coordinatorForTesting(), all);
  const std::int64_t shownAgain = recipes()["epoch"];
  EXPECT_GT(shownAgain, epoch) << "shown again under a new epoch";
  close();

  open("MINE");
  RecipeCoordinator* mine = owner_->coordinatorForTesting();
  EXPECT_NE(mine, all);
  // Equal to the first epoch of ALL, because both are first showings of a fresh coordinator.
  EXPECT_EQ(recipes()["epoch"], epoch) << "a binding of its own, shown for the first time";
  EXPECT_EQ(recipes()["contextMine"], true);
  close();

  open("ALL");
  EXPECT_EQ(owner_->coordinatorForTesting(), all) << "the parked coordinator came back";
  // Compared with the second showing, not the first: the count went on from where parking left it.
  EXPECT_GT(recipes()["epoch"].get<std::int64_t>(), shownAgain);
  EXPECT_EQ(recipes()["contextMine"], false);

  // A new session ends them all.
  owner_->invalidateRecipes();
  EXPECT_EQ(owner_->coordinatorForTesting(), nullptr);
}

TEST_F(RecipeOwnerTest, AShownChatHandsOverItsDraftBeforeTheScreenOpens) {
  struct Case {
    const char* name;
    bool moved;  // the draft moved while the page answered
  };
  for (const Case& c : {Case{"the draft is kept", false}, Case{"the draft moved", true}}) {
    auto host = std::make_shared<FakeChatHost>(harness_.executor);
    // The late answer opens a gap between the question to the chat and its reply, in which the
    // pending state can be seen and the draft can move.
    host->answer = FakeChatHost::Answer::late;
    host->receipt = ChatNavigationReceipt{"送る前の質問", 1};
    auto chat = std::make_shared<FakeChatCoordinator>(ChatScope::workspace(), ChatResume{},
                                                      ChatCoordinatorClosures{});
    harness_.flows->shownChatHost = host;
    harness_.flows->shownChatCoordinator = chat;
    harness_.post("OPEN_RECIPES");
    // Checked without run(), while the chat's answer is still outstanding: the entry is pending
    // and the list is still shown.
    EXPECT_TRUE(owner_->recipeState().recipeEntryPending) << c.name;
    EXPECT_EQ(screen(), "LIST") << c.name;
    if (c.moved) chat->typed();
    // Moves the clock far enough for the late answer to arrive; run() then settles what follows
    // from it.
    harness_.executor.advance(std::chrono::seconds(1));
    run();
    EXPECT_FALSE(owner_->recipeState().recipeEntryPending) << c.name;
    if (c.moved) {
      EXPECT_EQ(screen(), "LIST") << c.name;
      EXPECT_EQ(harness_.projected()["status"],
                "チャットの入力を確定してからレシピを開いてください。")
          << c.name;
      // A refused entry must not store the draft from the receipt, since the typed text has moved
      // past it.
      EXPECT_EQ(chat->kept.draft, "") << c.name;
    } else {
      EXPECT_EQ(screen(), "RECIPES") << c.name;
      EXPECT_EQ(chat->kept.draft, "送る前の質問") << c.name;
      // The kept case runs first, so this call cannot be left over from the other one.
      EXPECT_TRUE(called("closeChat")) << c.name;
      close();
    }
  }
}

// The home list's chat whose page has not started yet (just after the
// launch) holds nothing typed: the screen opens without asking it.
TEST_F(RecipeOwnerTest, AChatWhosePageHasNotStartedDoesNotHoldTheScreenBack) {
  auto host = std::make_shared<FakeChatHost>(harness_.executor);
  host->ready = false;
  host->answer = FakeChatHost::Answer::late;
  auto chat = std::make_shared<FakeChatCoordinator>(ChatScope::workspace(), ChatResume{},
                                                    ChatCoordinatorClosures{});
  harness_.flows->shownChatHost = host;
  harness_.flows->shownChatCoordinator = chat;
  harness_.post("OPEN_RECIPES");
  run();
  EXPECT_EQ(screen(), "RECIPES");
  EXPECT_FALSE(owner_->recipeState().recipeEntryPending);
  // An opened screen alone would not show whether the chat was asked, so the absence of the
  // question is checked by itself.
  EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "prepareClose"), 0);
  EXPECT_TRUE(called("closeChat"));
  close();
}

TEST_F(RecipeOwnerTest, TheOwnNotesChatSettlesBeforeTheScreenOpens) {
  // Makes the scripted departure take over the opening and hold a resume callback instead of
  // letting it go on.
  harness_.flows->mineDepartureTakes = true;
  harness_.post("OPEN_RECIPES");
  run();
  EXPECT_EQ(screen(), "LIST");
  // An assertion, because calling an empty std::function below would throw.
  ASSERT_TRUE(harness_.flows->mineDepartureResume);
  // Settled: the chat is gone and the opening runs again.
  harness_.flows->mineDepartureTakes = false;
  // The flag is lowered before this call, because the resumed opening runs into the same departure
  // check and would be taken again.
  harness_.flows->mineDepartureResume();
  run();
  EXPECT_EQ(screen(), "RECIPES");
  close();
}

}  // namespace recipe_owner_test
}  // namespace norvale
