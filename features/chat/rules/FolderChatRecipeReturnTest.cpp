/*
 * Drives the recipe return against a scripted folders coordinator, a recording navigation
 * coordinator and a recording environment, all on manual time. A test starts an entry, may change
 * the environment while the 100 ms read is pending, then advances the clock and compares the
 * recorded calls and events in order. The fake environment takes session, screen and generation
 * from the chat environment that the presenter also uses, so a change made there is seen by both.
 * The cases cover a completed entry, entries that never start, failed reads and commits, and
 * entries overtaken midway.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/FakeChatPaneFactory.h"
#include "features/chat/rules/FakeChatPresenterEnvironment.h"
#include "features/chat/rules/FolderChatRecipeReturn.h"
#include "features/chat/rules/FolderChatRecipeReturnEnvironment.h"
#include "features/folders/navigation/FolderNavigationCoordinator.h"
#include "features/folders/rules/FolderCoordinator.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace folder_chat_recipe_return_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kFolder[] = "00000000-0000-4000-8000-0000000000f1";
constexpr char kUnavailable[] =
    "元のフォルダーを現在の権限で確認できません。レシピ画面を保持しています。";

// A folders coordinator whose service read takes 100 ms and then answers
// as the test scripted.
class FakeFolders final : public FolderCoordinator {
 public:
  std::function<void()> prepareFails;  // throws when set
  // Throws from the commit before anything is recorded, so a failed commit leaves no "commit"
  // entry in calls.
  std::function<void()> commitFails;
  std::vector<std::string> calls;
  // Set by a commit and handed back by navigationCurrentRecord(), which is how the attached folder
  // id reaches FakeNavigation.
  std::optional<std::string> currentFolder;

  std::optional<FolderChatContext> chatContext() const override { return std::nullopt; }
  bool canLeave() const override { return true; }
  bool hasPendingOperation() const override { return false; }
  json snapshot() const override { return json::object(); }
  std::optional<std::string> openingTarget(const FolderCommand&) const override {
    return std::nullopt;
  }
  void handle(const FolderCommand&) override {}
  void departureBlocked() override {}
  void navigationOpenFailed(std::exception_ptr) override {}
  void show() override {}
  void showList() override {}
  void hide() override {}
  void invalidate() override {}
  Task<json> prepareNavigationTarget(std::string id, bool requirePrivate,
                                     std::function<bool()>) override {
    // Recorded before the wait, so a read that fails or is overtaken still counts as one call; the
    // currency callback is not asked here.
    calls.push_back("prepare " + id + (requirePrivate ? " private" : ""));
    co_await sleepFor(ClockKind::uptime, 100ms);
    if (prepareFails) prepareFails();
    co_return json{{"id", id}};
  }
  Task<void> commitNavigationTarget(json receipt, std::function<bool()> isCurrent) override {
    // Asks the callback built in run(), so a commit reached by a stale entry would throw instead
    // of being recorded.
    if (!isCurrent()) throw std::runtime_error("not current");
    if (commitFails) commitFails();
    calls.push_back("commit " + receipt["id"].get<std::string>());
    currentFolder = receipt["id"].get<std::string>();
    co_return;
  }
  void finishNavigationCommit() override { calls.push_back("finish"); }
  std::optional<std::string> navigationCurrent() const override { return currentFolder; }
  std::optional<FolderNavigationCurrent> navigationCurrentRecord() const override {
    if (!currentFolder) return std::nullopt;
    return FolderNavigationCurrent{*currentFolder, std::nullopt, "", std::nullopt, 1, 1};
  }
};

class FakeNavigation final : public FolderNavigationCoordinator {
 public:
  std::vector<std::string> attached;
  void attachCurrent(const std::optional<FolderNavigationCurrent>& current,
                     std::optional<bool> scoped) override {
    // Flattens both arguments into one string: folder "a" with scoped true becomes "a scoped", and
    // an absent scoped counts as false.
    attached.push_back((current ? current->id : "") + (scoped.value_or(false) ? " scoped" : ""));
  }
  void enterGlobalCatalog() override {}
  void knownWrite(const std::string&, const std::optional<std::string>&,
                  const std::optional<std::string>&, const std::string&) override {}
  void deletedSubtree(const std::set<std::string>&) override {}
};

// Session, screen and settings are read through to chat_, while the ticket, the recorded lifetime
// and the event list live here. The ticket changes leave no event, so tests look at entryPending
// directly.
class FakeReturnEnvironment final : public FolderChatRecipeReturnEnvironment {
 public:
  explicit FakeReturnEnvironment(FakeChatPresenterEnvironment& chat) : chat_(chat) {}

  FakeFolders foldersCoordinator;
  FakeNavigation navigation;
  bool hasFolders = true;
  // Must equal the chat environment's lifetime for an entry to start; the test for refused entries
  // changes one side or the other.
  std::optional<std::string> recordedLifetime = "owner-1/1";
  bool scoped = true;
  std::optional<std::string> entryPending;
  std::vector<std::string> events;

  FolderCoordinator* folders() override { return hasFolders ? &foldersCoordinator : nullptr; }
  FolderNavigationCoordinator* folderNavigation() override { return &navigation; }
  std::optional<std::uint64_t> client() const override { return chat_.client(); }
  std::optional<std::string> sessionLifetime() const override { return chat_.sessionLifetime(); }
  std::string userID() const override { return chat_.userID(); }
  std::string workspace() const override { return chat_.workspace(); }
  std::int64_t requestGeneration() const override { return chat_.generation; }
  ShellScreen shellScreen() const override { return chat_.screen; }
  bool settingsOpen() const override { return chat_.settings; }
  std::optional<std::string> recipeFolderLifetime() const override { return recordedLifetime; }
  bool recipeEntryFolderScoped() const override { return scoped; }
  void forgetRecipeEntryFolder() override {
    recordedLifetime.reset();
    events.push_back("forgetRecipeEntryFolder");
  }
  const std::optional<std::string>& folderEntryPending() const override { return entryPending; }
  void setFolderEntryPending(std::optional<std::string> ticket) override {
    entryPending = std::move(ticket);
  }
  void hideRecipes() override { events.push_back("hideRecipes"); }
  void advanceRequestGeneration() override {
    ++chat_.generation;
    events.push_back("advanceRequestGeneration");
  }
  void setShellScreen(ShellScreen screen) override {
    chat_.screen = screen;
    events.push_back("screen " + std::string(rawValue(screen)));
  }
  void setStatus(const std::string& text) override { events.push_back("status " + text); }
  void publishShell() override { events.push_back("publish"); }

 private:
  FakeChatPresenterEnvironment& chat_;
};

class FolderChatRecipeReturnTest : public ::testing::Test {
 public:
  // Declared first because the later members keep working with it; members are built in this order
  // and destroyed in reverse, so the executor outlives the presenter and the recipe return.
  ManualExecutor executor_;
  FakeChatPresenterEnvironment chatEnv_;
  FakeChatPaneFactory factory_{executor_};
  ChatPresenter presenter_{executor_, chatEnv_, factory_};
  FakeReturnEnvironment env_{chatEnv_};
  FolderChatRecipeReturn recipeReturn_{executor_, presenter_, env_};
  FolderChatContext context_{kFolder, "企画", 3, true};

  // current() demands the recipes screen, so without this an entry would be stale from the start.
  FolderChatRecipeReturnTest() { chatEnv_.screen = ShellScreen::recipes; }
};

TEST_F(FolderChatRecipeReturnTest, TheFolderIsEnteredAgainAndTheFoldersScreenShown) {
  recipeReturn_.enterFolderChatRecipeReturn(context_, 7);
  ASSERT_TRUE(env_.entryPending) << "other folder and mine bindings wait";
  executor_.advance(100ms);
  EXPECT_EQ(env_.foldersCoordinator.calls,
            (std::vector<std::string>{std::string("prepare ") + kFolder,
                                      std::string("commit ") + kFolder, "finish"}));
  // Closing the chat and clearing the ticket leave no event here; what the list fixes is that the
  // recipes are hidden and the generation raised before the screen changes.
  EXPECT_EQ(env_.events, (std::vector<std::string>{"hideRecipes", "advanceRequestGeneration",
                                                   "screen FOLDERS", "publish"}));
  EXPECT_EQ(env_.navigation.attached, std::vector<std::string>{std::string(kFolder) + " scoped"});
  EXPECT_FALSE(env_.entryPending);
  EXPECT_EQ(chatEnv_.generation, 2);
}

TEST_F(FolderChatRecipeReturnTest, NothingHappensWithoutFoldersOrInAnotherSession) {
  struct Case {
    const char* name;
    std::function<void(FolderChatRecipeReturnTest&)> arrange;
    std::uint64_t client;
  };
  // Client 7 is the signed-in one, so the last case differs from a valid call by its argument
  // alone: 8 against 7.
  const std::vector<Case> cases = {
      {"no folders screen", [](auto& t) { t.env_.hasFolders = false; }, 7},
      {"no recorded session", [](auto& t) { t.env_.recordedLifetime.reset(); }, 7},
      {"a new session since", [](auto& t) { t.chatEnv_.lifetime = "owner-1/2"; }, 7},
      {"another client", [](auto&) {}, 8},
  };
  for (const Case& c : cases) {
    FolderChatRecipeReturnTest& t = *this;
    env_.hasFolders = true;
    env_.recordedLifetime = "owner-1/1";
    chatEnv_.lifetime = "owner-1/1";
    c.arrange(t);
    recipeReturn_.enterFolderChatRecipeReturn(context_, c.client);
    // Ten times the length of the fake read, so an entry started by mistake would show up in
    // calls.
    executor_.advance(1s);
    EXPECT_FALSE(env_.entryPending) << c.name;
    EXPECT_TRUE(env_.foldersCoordinator.calls.empty()) << c.name;
    EXPECT_TRUE(env_.events.empty()) << c.name;
  }
}

TEST_F(FolderChatRecipeReturnTest, AFolderThatCannotBeReadKeepsTheRecipesScreen) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string status;
  };
  // An HTTP failure adds its suffix to the text, while the plain runtime error leaves the text
  // bare; the expected suffix is built from an equal HTTPFailure rather than spelled out.
  const std::vector<Case> cases = {
      {"refused", [] { throw HTTPFailure(403, std::string("FOLDER_FORBIDDEN")); },
       std::string(kUnavailable) +
           HTTPFailure(403, std::string("FOLDER_FORBIDDEN")).safePresentationSuffix()},
      {"no connection", [] { throw std::runtime_error("lost"); }, kUnavailable},
  };
  for (const Case& c : cases) {
    env_.events.clear();
    // A failed entry forgets the recorded lifetime. Without restoring it the second case would
    // return at the first checks and record no event at all.
    env_.recordedLifetime = "owner-1/1";
    env_.foldersCoordinator.prepareFails = c.fail;
    recipeReturn_.enterFolderChatRecipeReturn(context_, 7);
    executor_.advance(100ms);
    EXPECT_EQ(env_.events, (std::vector<std::string>{"status " + c.status,
                                                     "forgetRecipeEntryFolder", "publish"}))
        << c.name;
    EXPECT_FALSE(env_.entryPending) << c.name;
    EXPECT_EQ(chatEnv_.screen, ShellScreen::recipes) << c.name;
  }
  // A commit that fails ends the same way.
  env_.events.clear();
  env_.recordedLifetime = "owner-1/1";
  env_.foldersCoordinator.prepareFails = nullptr;
  env_.foldersCoordinator.commitFails = [] { throw std::runtime_error("gone"); };
  recipeReturn_.enterFolderChatRecipeReturn(context_, 7);
  executor_.advance(100ms);
  EXPECT_EQ(env_.events.front(), std::string("status ") + kUnavailable);
  EXPECT_TRUE(env_.navigation.attached.empty());
}

TEST_F(FolderChatRecipeReturnTest, AnEntryOvertakenByTheUserChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(FolderChatRecipeReturnTest&)> overtake;
    bool fails;
  };
  // Each case breaks one condition of current() during the read. In the last one the read also
  // throws, and since the entry is stale, that failure is neither reported nor allowed to forget
  // the folder.
  const std::vector<Case> cases = {
      {"left the recipes screen", [](auto& t) { t.chatEnv_.screen = ShellScreen::list; }, false},
      {"settings opened", [](auto& t) { t.chatEnv_.settings = true; }, false},
      {"list reloaded", [](auto& t) { ++t.chatEnv_.generation; }, false},
      {"another entry took over", [](auto& t) { t.env_.entryPending = "other"; }, false},
      {"left, then the read failed", [](auto& t) { t.chatEnv_.screen = ShellScreen::list; }, true},
  };
  for (const Case& c : cases) {
    FolderChatRecipeReturnTest& t = *this;
    chatEnv_.screen = ShellScreen::recipes;
    chatEnv_.settings = false;
    env_.events.clear();
    env_.entryPending.reset();
    env_.recordedLifetime = "owner-1/1";
    // Emptied so the count of 1 checked below belongs to this case; chatEnv_.generation needs no
    // reset, because the next entry records whatever value it finds.
    env_.foldersCoordinator.calls.clear();
    env_.foldersCoordinator.prepareFails =
        c.fails ? std::function<void()>([] { throw std::runtime_error("lost"); }) : nullptr;
    recipeReturn_.enterFolderChatRecipeReturn(context_, 7);
    // Runs after the entry took its snapshot and ticket but before the read ends, so the mismatch
    // is found at the first check that follows the read.
    c.overtake(t);
    executor_.advance(100ms);
    EXPECT_EQ(env_.events, std::vector<std::string>{"publish"}) << c.name;
    EXPECT_EQ(env_.foldersCoordinator.calls.size(), 1u) << c.name << ": nothing committed";
    EXPECT_TRUE(env_.recordedLifetime) << c.name;
    // "other" differs from this entry's ticket, so the last step of run() leaves it; in the other
    // cases the ticket is still its own and is cleared.
    if (std::string(c.name) == "another entry took over")
      EXPECT_EQ(env_.entryPending, "other") << "another entry's token stays";
    else
      EXPECT_FALSE(env_.entryPending) << c.name;
  }
}

}  // namespace folder_chat_recipe_return_test
}  // namespace norvale
