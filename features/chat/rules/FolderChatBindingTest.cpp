/*
 * Checks how ChatPresenter ties a chat to the folder open on the folders screen: when a pane is
 * built, kept, hidden, rebuilt or closed, and what the page is told about its slot. A test edits
 * the environment's fields, calls report() to pass the folder on, and then reads the presenter,
 * the fake panes and the recorded events. Panes and coordinators are reached by the order in which
 * they were made, so index 1 is the one built after the first rebind. The manual executor lets
 * tests decide when posted work and timers run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/FakeChatPaneFactory.h"
#include "features/chat/rules/FakeChatPresenterEnvironment.h"

namespace norvale {
namespace folder_chat_binding_test {

using json = nlohmann::json;
using Env = FakeChatPresenterEnvironment;

constexpr char kFolder[] = "00000000-0000-4000-8000-0000000000f1";
constexpr char kOtherFolder[] = "00000000-0000-4000-8000-0000000000f2";

// The folders screen open on kFolder at epoch 3.
class FolderChatBindingTest : public ::testing::Test {
 public:
  // Members are built in this order and destroyed in reverse, so the executor, environment and
  // factory outlive the presenter that is given them.
  ManualExecutor executor_;
  Env env_;
  FakeChatPaneFactory factory_{executor_};
  ChatPresenter presenter_{executor_, env_, factory_};

  FolderChatBindingTest() {
    env_.screen = ShellScreen::folders;
    env_.folder = FolderChatContext{kFolder, "企画", 3, true};
    env_.folders = json{{"revision", 5}, {"modal", "NONE"}};
  }

  // Changes to env_ are not announced by themselves; a test changes the fields first and then
  // calls this.
  void report() { presenter_.bindFolderChat(env_.folder); }
  // at() throws when fewer panes were built, so a missing pane fails the test instead of reading
  // past the vector.
  FakeChatHost& host(std::size_t i) { return *factory_.hosts.at(i); }
  FakeChatCoordinator& flow(std::size_t i) { return *factory_.coordinators.at(i); }
  // Needs an open folder chat: the optional is dereferenced without a check.
  const FolderChatPresentation& slot() { return *presenter_.folderChatPresentation(); }
};

TEST_F(FolderChatBindingTest, TheOpenFolderGetsItsChatInAnIdleSlot) {
  report();
  ASSERT_EQ(factory_.hosts.size(), 1u);
  EXPECT_EQ(presenter_.chatScope(), ChatScope::folder(kFolder));
  EXPECT_EQ(host(0).calls.back(), "showInline");
  EXPECT_EQ(flow(0).readiness, true);
  EXPECT_EQ(slot().folder, kFolder);
  EXPECT_EQ(slot().epoch, 3);
  // The slot starts idle at a height of 112 although the desired height below is 260, so the two
  // are checked apart.
  EXPECT_EQ((std::tuple(slot().revision, slot().height, slot().mode)),
            (std::tuple(std::int64_t{1}, 112.0, FolderChatPresentation::Mode::idle)));
  EXPECT_EQ(presenter_.chatScopeKey(), slot().cacheKey);
  EXPECT_EQ(presenter_.folderChatDesiredHeight(), 260);
  ASSERT_EQ(presenter_.folderChatCache().size(), 1u);
  EXPECT_EQ(presenter_.folderChatCache()[0].key, slot().cacheKey);
  EXPECT_EQ(env_.published, 1);

  const auto projection = presenter_.folderChatFolderProjection();
  ASSERT_TRUE(projection);
  EXPECT_EQ((*projection)["revision"], 5);
  // The projection is the folders snapshot with the slot added under chatSlot, which is why
  // revision 5 from the fixture is still there.
  EXPECT_EQ((*projection)["chatSlot"], slot().wire());
}

// The folder's chat asks about the documents chosen with 「AIで参照」 in
// the documents tab of the same folder, and about none chosen elsewhere.
TEST_F(FolderChatBindingTest, TheChatAsksAboutTheDocumentsChosenInItsFolder) {
  const std::vector<std::string> chosen = {"00000000-0000-4000-8000-0000000000a1",
                                           "00000000-0000-4000-8000-0000000000a2"};
  env_.documentSelections[kFolder] = chosen;
  report();
  ASSERT_TRUE(flow(0).closures.folderDocumentSelection);
  EXPECT_EQ(flow(0).closures.folderDocumentSelection(), chosen);
  // There is no report() after this change: the closure has to look the selection up when it is
  // called instead of keeping the list from when the chat opened.
  env_.documentSelections.erase(kFolder);
  env_.documentSelections[kOtherFolder] = chosen;
  EXPECT_TRUE(flow(0).closures.folderDocumentSelection().empty());
}

// The open passage of a folder document opens that document in the folder's
// 資料 tab; a passage without a document, or a command of an older state,
// opens nothing.
TEST_F(FolderChatBindingTest, ACitedDocumentOpensFromTheOpenPassage) {
  constexpr char kDocument[] = "00000000-0000-4000-8000-0000000000a1";
  report();
  FakeChatHost& pane = host(0);
  pane.inlineVisible = true;
  FakeChatCoordinator& chat = flow(0);
  chat.state["citation"] = {{"label", "資料の参照元"}, {"text", "決定事項"}};
  // Opening the chat may already have logged events, and the comparison below needs the exact
  // list.
  env_.events.clear();
  // The citation has a label and a text but no document, so even the number 1, which is accepted
  // further down, opens nothing.
  pane.listener->command({1, "OPEN_CITED_DOCUMENT", {}});
  EXPECT_TRUE(env_.events.empty());
  chat.state["citation"]["document"] = kDocument;
  // The document is present now, so the number 0 is the sole reason for nothing to open.
  pane.listener->command({0, "OPEN_CITED_DOCUMENT", {}});
  EXPECT_TRUE(env_.events.empty()) << "an older state's command";
  pane.listener->command({1, "OPEN_CITED_DOCUMENT", {}});
  EXPECT_EQ(env_.events, std::vector<std::string>{std::string("openCitedFolderDocument ") +
                                                  kFolder + " " + kDocument});
  EXPECT_TRUE(chat.handled.empty()) << "the chat itself takes nothing";
}

TEST_F(FolderChatBindingTest, OpeningTheRecipesLeavesAFolderChatToBeRecorded) {
  report();
  bool resumed = false;
  // False means that nothing was put off, so the callback must not run, not even after the
  // executor has emptied its queue below.
  EXPECT_FALSE(presenter_.deferMineChatDeparture([&resumed] { resumed = true; }));
  executor_.runUntilIdle();
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(host(0).closed);
  EXPECT_EQ(presenter_.chatScope(), ChatScope::folder(kFolder));
}

TEST_F(FolderChatBindingTest, TheSameFolderAndEpochOnlyUpdatesReadiness) {
  report();
  // An unchanged token shows that the slot was kept and not replaced by an equal one.
  const std::string token = slot().token;
  env_.folder->hasNotes = false;
  // Both sources have to be known as missing for readiness to become false; see the table in the
  // readiness test.
  env_.sources = false;
  report();
  EXPECT_EQ(factory_.hosts.size(), 1u);
  EXPECT_FALSE(host(0).closed);
  EXPECT_EQ(slot().token, token);
  EXPECT_EQ(env_.published, 1);
  EXPECT_EQ(flow(0).readiness, false);
}

// A dialog of the folders screen (a document's text editor) covers the pane
// laid over the page: it goes while the dialog is up and comes back after.
TEST_F(FolderChatBindingTest, ADialogOverTheFolderHidesItsChatUntilItCloses) {
  report();
  FakeChatHost& pane = host(0);
  // Drops the frames set while opening, so the checks below count just what the dialog causes.
  pane.frames.clear();
  report();
  EXPECT_TRUE(pane.frames.empty()) << "nothing changed";
  EXPECT_TRUE(env_.anchorRequests.empty());

  env_.obscured = true;
  report();
  // An empty frame hides the pane, and no anchor is requested while the dialog is up.
  EXPECT_EQ(pane.frames, (std::vector<std::optional<UIRect>>{std::nullopt}));
  EXPECT_TRUE(env_.anchorRequests.empty());
  report();
  EXPECT_EQ(pane.frames.size(), 1u) << "hidden once";

  env_.obscured = false;
  report();
  // Showing the pane again takes two steps: the presenter asks the page for the anchor, and the
  // pane gets its frame when that request is answered.
  ASSERT_EQ(env_.anchorRequests.size(), 1u);
  const UIRect box{10, 400, 600, 112};
  env_.anchorRequests[0].completion(box);
  EXPECT_EQ(pane.frames, (std::vector<std::optional<UIRect>>{std::nullopt, box}));
}

TEST_F(FolderChatBindingTest, ANewEpochRebindsUnderTheSameKeyAndANewSessionStartsAfresh) {
  report();
  const std::string key = slot().cacheKey;
  const std::string token = slot().token;
  // Written to the first coordinator's resume state, so finding it in the second proves that the
  // presenter carried it over the rebind.
  flow(0).kept.draft = "フォルダーの要点";
  env_.folder->folderEpoch = 4;
  report();
  ASSERT_EQ(factory_.hosts.size(), 2u);
  EXPECT_TRUE(host(0).closed);
  EXPECT_NE(slot().token, token);
  // A new slot counts its revisions from 1 again, even though it keeps the cache key of the old
  // one.
  EXPECT_EQ(slot().revision, 1);
  EXPECT_EQ(slot().epoch, 4);
  EXPECT_EQ(slot().cacheKey, key);
  EXPECT_EQ(flow(1).kept.draft, "フォルダーの要点");

  // Another folder has a key of its own; coming back finds the first.
  env_.folder = FolderChatContext{kOtherFolder, "営業", 1, true};
  report();
  EXPECT_NE(slot().cacheKey, key);
  env_.folder = FolderChatContext{kFolder, "企画", 4, true};
  report();
  EXPECT_EQ(slot().cacheKey, key);
  // Three visits but two folders: the return to the first reuses its entry instead of adding a
  // third.
  EXPECT_EQ(presenter_.folderChatCache().size(), 2u);

  // The folder stays the same while the session lifetime changes, so the new key and the empty
  // draft come from the session alone.
  env_.lifetime = "owner-2/1";
  env_.folder->folderEpoch = 5;
  report();
  EXPECT_NE(slot().cacheKey, key);
  EXPECT_EQ(factory_.coordinators.back()->kept.draft, "");
}

TEST_F(FolderChatBindingTest, ARefreshingSessionOrAPendingEntryKeepsWhatIsShown) {
  report();
  const std::string token = slot().token;
  // Epoch 4 would normally replace the pane, as the previous test shows, so a pane that stays
  // proves that the hold works.
  env_.folder->folderEpoch = 4;
  for (const auto& hold : std::vector<std::function<void(Env&, bool)>>{
           [](Env&e, bool on) { e.refreshing = on; }, [](Env&e, bool on) { e.folderEntry = on; }}) {
    hold(env_, true);
    report();
    EXPECT_EQ(factory_.hosts.size(), 1u);
    EXPECT_FALSE(host(0).closed);
    EXPECT_EQ(slot().token, token);
    // Released without a report, so the pending epoch change is not acted on before the next hold.
    hold(env_, false);
  }
  // Settings open, another screen or no folder close it, keeping its state.
  struct Case {
    const char* name;
    std::function<void(FolderChatBindingTest&)> change;
  };
  const std::vector<Case> cases = {
      {"settings open", [](auto& t) { t.env_.settings = true; }},
      {"another screen", [](auto& t) { t.env_.screen = ShellScreen::list; }},
      {"no folder", [](auto& t) { t.env_.folder.reset(); }},
      {"shell not operational", [](auto& t) { t.env_.operational = false; }},
  };
  for (const Case& c : cases) {
    // Undoes the previous case, so that one condition at a time closes the chat.
    env_.settings = false;
    env_.screen = ShellScreen::folders;
    env_.operational = true;
    env_.folder = FolderChatContext{kFolder, "企画", 3, true};
    report();
    // Confirms that the chat is open again; otherwise the checks after the change would pass
    // without testing anything.
    ASSERT_TRUE(presenter_.chatPanel()) << c.name;
    c.change(*this);
    report();
    EXPECT_FALSE(presenter_.chatPanel()) << c.name;
    EXPECT_FALSE(presenter_.folderChatPresentation()) << c.name;
    // The chat is gone but its resume state is still filed under the folder's cache key.
    EXPECT_EQ(presenter_.chatResumes().count(presenter_.folderChatCache()[0].key), 1u) << c.name;
  }
}

TEST_F(FolderChatBindingTest, ForgettingResumesStartsEveryFolderChatAfresh) {
  report();
  const std::string key = slot().cacheKey;
  flow(0).kept.draft = "フォルダーの要点";
  // Closed first, so that no open chat remains when the resumes are dropped and both containers
  // can be checked for being empty.
  presenter_.closeChat(false);
  presenter_.forgetResumes();
  EXPECT_TRUE(presenter_.chatResumes().empty());
  EXPECT_TRUE(presenter_.folderChatCache().empty());
  report();
  EXPECT_NE(slot().cacheKey, key);
  EXPECT_EQ(flow(1).kept.draft, "");
}

TEST_F(FolderChatBindingTest, WithoutAPaneNoSlotIsLeftBehind) {
  factory_.available_ = false;
  report();
  EXPECT_FALSE(presenter_.folderChatPresentation());
  const auto projection = presenter_.folderChatFolderProjection();
  ASSERT_TRUE(projection);
  // The projection itself is still there, so the page keeps its folders and merely gets no chat
  // slot.
  EXPECT_TRUE((*projection)["chatSlot"].is_null());
  EXPECT_EQ(env_.unavailable, 0) << "the folder chat opens by itself: nothing logged";
}

// The cases act as an "or" with an unknown value: one true makes the result true, two known falses
// make it false, and a false next to an unknown stays unknown.
TEST_F(FolderChatBindingTest, TheSourcesAreReadyFromNotesOrDocumentsAndUnknownOtherwise) {
  struct Case {
    std::optional<bool> hasNotes;
    std::optional<bool> documents;
    std::optional<bool> ready;
  };
  const std::vector<Case> cases = {
      {true, std::nullopt, true},
      {false, true, true},
      {std::nullopt, true, true},
      {false, false, false},
      {false, std::nullopt, std::nullopt},
      {std::nullopt, false, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    env_.sources = c.documents;
    EXPECT_EQ(presenter_.folderChatSourcesReady(c.hasNotes), c.ready)
        << (c.hasNotes ? (*c.hasNotes ? "notes" : "no notes") : "notes unknown") << ", "
        << (c.documents ? (*c.documents ? "documents" : "no documents") : "no documents pane");
  }
}

TEST_F(FolderChatBindingTest, TheProjectionIsNullOffTheFoldersScreenAndTheSlotNullWhenStale) {
  report();
  // Changed without a report, so the slot is still that of epoch 3 while the folder is at 4.
  env_.folder->folderEpoch = 4;
  auto projection = presenter_.folderChatFolderProjection();
  ASSERT_TRUE(projection);
  EXPECT_TRUE((*projection)["chatSlot"].is_null()) << "the slot of an older epoch is not shown";
  env_.settings = true;
  EXPECT_FALSE(presenter_.folderChatFolderProjection());
  // Each condition is restored before the next is broken, so every missing projection has one
  // cause.
  env_.settings = false;
  env_.usable = false;
  EXPECT_FALSE(presenter_.folderChatFolderProjection());
  env_.usable = true;
  env_.folders.reset();
  EXPECT_FALSE(presenter_.folderChatFolderProjection());
}

// Leaving the folder: a chat whose page never started has no draft to hand
// over and closes at once, even unseen; one whose page runs is asked first.
TEST_F(FolderChatBindingTest, LeavingAsksOnlyAPageThatStarted) {
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "started" : "never started");
    report();
    // Each round opens a pane of its own, so the newest one is taken.
    FakeChatHost& pane = host(factory_.hosts.size() - 1);
    pane.ready = started;
    pane.presented = false;
    // With no answer coming, an ask stays open until its timeout, which lets the checks below see
    // the waiting state.
    pane.answer = FakeChatHost::Answer::never;
    int resumed = 0;
    EXPECT_TRUE(presenter_.deferFolderChatDeparture([&resumed] { ++resumed; }));
    // Looks for the exact entry; a request made with a selected job is recorded as
    // "prepareNavigation selected" and would not match.
    const bool asked =
        std::find(pane.calls.begin(), pane.calls.end(), "prepareNavigation") != pane.calls.end();
    EXPECT_EQ(asked, started);
    // The executor has not been run yet: the pane that never started has already resumed within
    // the call, while the started one is still waiting.
    EXPECT_EQ(resumed, started ? 0 : 1);
    EXPECT_EQ(presenter_.chatPanel() != nullptr, started);
    // 600 ms is past the fake pane's 500 ms limit, so an open ask ends with no receipt before the
    // chat is closed for the next round.
    executor_.advance(std::chrono::milliseconds(600));
    presenter_.closeChat(false);
  }
}

}  // namespace folder_chat_binding_test
}  // namespace norvale
