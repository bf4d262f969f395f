/*
 * Drives ChatPresenter through its public calls, the pane listeners and the coordinator closures
 * against fakes, and checks which pane is shown, what the user is told and which draft survives.
 * Time and queued work move when a test runs the manual executor, so the state between a question
 * to the page and its answer can be checked. The fake factory lists its hosts and coordinators in
 * the order they were made and keeps closed ones, so an unchanged count proves that a pane was
 * reused and index 1 is the second one opened. The fake environment records statuses, events and
 * requests for comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskTesting.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/ChatPresenterEnvironment.h"
#include "features/chat/rules/FakeChatPaneFactory.h"
#include "features/chat/rules/FakeChatPresenterEnvironment.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/ui/FakeFileChooser.h"

namespace norvale {
namespace chat_presenter_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The fake environment starts on the note screen with note kNote of kWorkspace shown, which is
// what lets a note chat open without further setup.
constexpr char kWorkspace[] = "c0ffee00-1234-4abc-9def-0123456789ab";
constexpr char kNote[] = "00000000-0000-4000-8000-00000000000a";
constexpr char kOther[] = "00000000-0000-4000-8000-00000000000b";
constexpr char kUser[] = "00000000-0000-4000-8000-0000000000ff";

// The messages are compared in full, so a changed wording in the presenter has to be changed here
// as well.
constexpr char kEntryChanged[] =
    "入力や会話の処理が変わったため、選択したノートのチャットを開きませんでした。"
    "入力を確定してもう一度お試しください。（確認コード: CHAT_SELECTION_ENTRY_CHANGED）";
constexpr char kCloseBusy[] =
    "質問の送信・停止・添付処理が終わるまで、このチャットを閉じられません。"
    "処理の完了を待ってからもう一度お試しください。（確認コード: CHAT_CLOSE_BUSY）";
constexpr char kCloseNotConfirmed[] =
    "入力の確定と画面の状態を確認できなかったため、チャットを閉じませんでした。"
    "文字の変換や開いているメニューを確定して、もう一度お試しください。"
    "（確認コード: CHAT_CLOSE_NOT_CONFIRMED）";
constexpr char kDepartureBusy[] =
    "チャットの生成・添付・送信結果を確認してから移動してください。原稿は保持しています。";
// It shares its confirmation code with kCloseNotConfirmed but not its text, so the tests can tell
// a refused departure from a refused close.
constexpr char kDepartureNotConfirmed[] =
    "入力の確定を確認できないため、移動しませんでした。変換やメニューを確定して操作し直してください"
    "。"
    "（確認コード: CHAT_CLOSE_NOT_CONFIRMED）";
constexpr char kInitializationFailed[] =
    "チャット画面の初期化に失敗しました。ノート一覧からもう一度開いてください。"
    "（確認コード: CHAT_SCREEN_INITIALIZATION_FAILED）";
constexpr char kAccessDenied[] = "チャットへのアクセスを確認できないため、表示を閉じました。";

using FakeEnvironment = FakeChatPresenterEnvironment;

// The presenter is declared last and so destroyed first, while the executor, environment and
// factory it was built on still exist.
class ChatPresenterTest : public ::testing::Test {
 protected:
  ManualExecutor executor_;
  FakeEnvironment env_;
  FakeChatPaneFactory factory_{executor_};
  std::unique_ptr<ChatPresenter> presenter_ =
      std::make_unique<ChatPresenter>(executor_, env_, factory_);

  // at() throws when no such pane was made, so a test that expected one fails there instead of
  // reading past the end.
  FakeChatHost& host(std::size_t i = 0) { return *factory_.hosts.at(i); }
  FakeChatCoordinator& flow(std::size_t i = 0) { return *factory_.coordinators.at(i); }

  // A failed ASSERT in a helper leaves only the helper; the calling test goes on and fails at its
  // next use of the pane.
  void openNoteChat() {
    presenter_->showChat(ChatScope::meeting(kNote), kWorkspace, true);
    ASSERT_EQ(factory_.hosts.size(), 1u);
  }

  // The home list shown with its home chat open and its layout reported.
  void openHomeChat() {
    env_.screen = ShellScreen::list;
    env_.view = HomeListView::all;
    // The layout report is what opens the home chat; showChat is not called for it.
    presenter_->homeChatLayout(false, false);
    ASSERT_EQ(factory_.hosts.size(), 1u);
    ASSERT_EQ(presenter_->chatPanel(), factory_.hosts.back());
  }

  // A selection of the two notes on the list, ready to be asked about.
  EpochRevisionPayload selectTwo() {
    // Each row uses the note's id for both of its arguments; these tests look at ids alone.
    std::vector<SelectedNoteSelection::Row> rows;
    for (const char* id : {kNote, kOther})
      rows.push_back(*SelectedNoteSelection::Row::make(id, id));
    env_.selection.update(std::string("home"), rows, true, true, true, "");
    env_.selection.handle("NOTE_SELECTION_VISIBLE", {{"epoch", env_.selection.currentEpoch()},
                                                     {"revision", env_.selection.revision()},
                                                     {"selected", true}});
    // The pair is read after the selection event, so it names the selection with both notes in it
    // rather than the empty one before.
    return {env_.selection.currentEpoch(), env_.selection.revision()};
  }

  void openSelectedChat() {
    env_.screen = ShellScreen::list;
    env_.view = HomeListView::shared;  // no home chat in the way
    presenter_->openSelectedChat(selectTwo());
    // openSelectedChat only begins the entry; the presentation and the scope are there once the
    // queued steps have run.
    executor_.runUntilIdle();
    ASSERT_TRUE(presenter_->selectedChatPresentation());
    ASSERT_EQ(presenter_->chatScope()->kind(), ChatScope::Kind::selected);
  }
};

TEST_F(ChatPresenterTest, OpeningStopsWithoutAChangeWhenAnythingStandsInTheWay) {
  struct Case {
    const char* name;
    std::function<void(FakeEnvironment&, FakeChatPaneFactory&)> arrange;
    // How many times the environment is told that this build has no chat pane; it is the one
    // obstacle that is logged.
    int unavailableLines;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"settings open", [](auto& e, auto&) { e.settings = true; }, 0, {}},
      {"recording panel", [](auto& e, auto&) { e.recording = true; }, 0, {"audioCloseNotice"}},
      {"a sheet is up", [](auto& e, auto&) { e.surface = true; }, 0, {}},
      {"no main window", [](auto& e, auto&) { e.window = false; }, 0, {}},
      {"nobody signed in", [](auto& e, auto&) { e.clientSerial.reset(); }, 0, {}},
      {"another note is shown", [](auto& e, auto&) { e.meeting->first = kOther; }, 0, {}},
      {"another workspace", [](auto& e, auto&) { e.meeting->second = kOther; }, 0, {}},
      {"not on the note screen", [](auto& e, auto&) { e.screen = ShellScreen::list; }, 0, {}},
      // This build has no chat pane: one log line and nothing else.
      {"no chat pane", [](auto&, auto& f) { f.available_ = false; }, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    FakeEnvironment env;
    FakeChatPaneFactory factory(executor);
    ChatPresenter presenter(executor, env, factory);
    // The obstacle comes after the presenter is built and before the request, so showChat has to
    // read the condition at the moment it is called.
    c.arrange(env, factory);
    presenter.showChat(ChatScope::meeting(kNote), kWorkspace, true);
    EXPECT_TRUE(factory.hosts.empty());
    EXPECT_FALSE(presenter.chatPanel());
    EXPECT_FALSE(presenter.chatScope());
    EXPECT_EQ(env.unavailable, c.unavailableLines);
    EXPECT_EQ(env.events, c.events);
    EXPECT_TRUE(env.statuses.empty());
    // A refusal is not a failed home chat: recording a binding here would keep a later home chat
    // from opening.
    EXPECT_FALSE(presenter.homeChatFailedBinding());
    EXPECT_EQ(env.published, 0);
  }
}

TEST_F(ChatPresenterTest, TheNoteChatOpensBesideTheNoteAndAskingAgainOnlyRaisesIt) {
  // Without arguments showChat first asks the shell for the frame of its opener; the form with a
  // scope opens the pane directly, which most tests here use.
  presenter_->showChat();
  EXPECT_TRUE(factory_.hosts.empty()) << "it waits for the pill's frame";
  ASSERT_EQ(env_.openerRequests.size(), 1u);
  // Answering the recorded request by hand plays the shell's reply.
  env_.openerRequests[0](UIRect{420, 112, 36, 28});
  ASSERT_EQ(factory_.hosts.size(), 1u);
  EXPECT_EQ(host().noteOpener, (UIRect{420, 112, 36, 28}));
  EXPECT_EQ(presenter_->chatScope(), ChatScope::meeting(kNote));
  EXPECT_EQ(presenter_->chatScopeKey(), ChatScope::meeting(kNote).key(kWorkspace));
  EXPECT_EQ(host().calls.back(), "show note active");
  ASSERT_EQ(host().published.size(), 1u);
  EXPECT_EQ(flow().calls, std::vector<std::string>{"refresh"});

  // Even with a sheet up, the same scope is only brought forward.
  env_.surface = true;
  // The first opening left its own events, so they are dropped to see only what asking again does.
  env_.events.clear();
  presenter_->showChat(ChatScope::meeting(kNote), kWorkspace, true);
  EXPECT_EQ(factory_.hosts.size(), 1u);
  EXPECT_EQ(host().calls.back(), "bringToFront");
  // Raising the pane still binds the note rewrite again, but makes no second host.
  EXPECT_EQ(env_.events, std::vector<std::string>{"bindNoteRewrite"});
  EXPECT_FALSE(host().closed);
}

// The pill's frame arrives after the click: the chat opens out of it only
// while the same note, user, session and shell are shown and nothing covers
// them; without a shell the chat opens at once out of no opener.
TEST_F(ChatPresenterTest, TheNoteChatOpensOutOfItsPillOnlyIfNothingChangedMeanwhile) {
  struct Case {
    const char* name;
    std::function<void(FakeEnvironment&)> meanwhile;
  };
  const std::vector<Case> dropped = {
      {"another user", [](auto& e) { e.user = kOther; }},
      {"a newer request generation", [](auto& e) { e.generation += 1; }},
      {"a newer shell context", [](auto& e) { e.contextEpoch += 1; }},
      {"another shell host", [](auto& e) { e.shellSerial += 1; }},
      {"signed out", [](auto& e) { e.clientSerial.reset(); }},
      {"session not usable", [](auto& e) { e.usable = false; }},
      {"settings opened", [](auto& e) { e.settings = true; }},
      {"a sheet came up", [](auto& e) { e.surface = true; }},
      {"the shell is not operational", [](auto& e) { e.operational = false; }},
      {"back on the list", [](auto& e) { e.screen = ShellScreen::list; }},
  };
  for (const Case& c : dropped) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    FakeEnvironment env;
    FakeChatPaneFactory factory(executor);
    ChatPresenter presenter(executor, env, factory);
    presenter.showChat();
    ASSERT_EQ(env.openerRequests.size(), 1u);
    // The change falls between the request and its answer, the one moment these cases are about:
    // the request itself was allowed.
    c.meanwhile(env);
    env.openerRequests[0](UIRect{420, 112, 36, 28});
    EXPECT_TRUE(factory.hosts.empty());
  }

  // Asked again while the chat is shown: the new frame goes to the pane
  // before it is brought forward; no frame read is none.
  openNoteChat();
  presenter_->showChat();
  ASSERT_EQ(env_.openerRequests.size(), 1u);
  env_.openerRequests[0](UIRect{400, 110, 40, 28});
  EXPECT_EQ(host().noteOpener, (UIRect{400, 110, 40, 28}));
  ASSERT_GE(host().calls.size(), 2u);
  // The order matters to the eye: the pane must know its new opener before it comes forward, so
  // the last two calls are checked as a pair.
  EXPECT_EQ(host().calls[host().calls.size() - 2], "setNoteOpener");
  EXPECT_EQ(host().calls.back(), "bringToFront");
  presenter_->showChat();
  // No frame clears the one stored by the answer before it; the old place of the pill is not kept.
  env_.openerRequests[1](std::nullopt);
  EXPECT_FALSE(host().noteOpener);
  EXPECT_EQ(factory_.hosts.size(), 1u);

  // The presenter gone before the answer: nothing happens.
  auto presenter = std::make_unique<ChatPresenter>(executor_, env_, factory_);
  // A second presenter shares the environment, so its request is the third one recorded, after the
  // two from the fixture's presenter.
  presenter->showChat();
  ASSERT_EQ(env_.openerRequests.size(), 3u);
  presenter.reset();
  // The callback outlives its presenter, so it must notice that the presenter is gone before
  // touching it.
  env_.openerRequests[2](UIRect{400, 110, 40, 28});
  EXPECT_EQ(factory_.hosts.size(), 1u);

  // Without a shell host the chat opens at once, out of no opener.
  ManualExecutor executor;
  FakeEnvironment env;
  env.shellHost = false;
  FakeChatPaneFactory factory(executor);
  ChatPresenter bare(executor, env, factory);
  bare.showChat();
  EXPECT_TRUE(env.openerRequests.empty());
  ASSERT_EQ(factory.hosts.size(), 1u);
  EXPECT_FALSE(factory.hosts[0]->noteOpener);
}

TEST_F(ChatPresenterTest, ClosingKeepsTheConversationUnlessToldToForgetIt) {
  openNoteChat();
  // The text is put straight into what the coordinator would hand back on resume, as if the user
  // had typed it.
  flow().kept.draft = "議事録の要点は？";
  // Starting away from 32 gives the reset something to change; a value already applied would not
  // be recorded again.
  env_.clearance = 120;
  presenter_->closeChat(false);
  EXPECT_TRUE(host().closed);
  EXPECT_EQ(flow().calls.back(), "close");
  EXPECT_FALSE(presenter_->chatPanel());
  // Any close puts the home list's room for the composer back to 32 points.
  EXPECT_EQ(env_.clearances, std::vector<double>{32});

  presenter_->showChat(ChatScope::meeting(kNote), kWorkspace, true);
  ASSERT_EQ(factory_.coordinators.size(), 2u);
  // The second coordinator starts from the stored draft, though it is a new object: the resume
  // passes through the presenter's store by scope key.
  EXPECT_EQ(flow(1).kept.draft, "議事録の要点は？");

  presenter_->closeChat(true);
  EXPECT_TRUE(presenter_->chatResumes().empty());
  presenter_->showChat(ChatScope::meeting(kNote), kWorkspace, true);
  // After a forgetting close the third coordinator starts with no draft, even though the scope and
  // workspace are the same as before.
  EXPECT_EQ(flow(2).kept.draft, "");
}

TEST_F(ChatPresenterTest, OpeningAnotherScopeClosesTheShownPaneWithoutForgettingIt) {
  openNoteChat();
  flow().kept.draft = "先に書いた質問";
  env_.screen = ShellScreen::list;
  env_.view = HomeListView::all;
  presenter_->showChat(ChatScope::workspace(), kWorkspace, false);
  ASSERT_EQ(factory_.hosts.size(), 2u);
  EXPECT_TRUE(host(0).closed);
  // The draft is filed under the note scope's key in this workspace, so opening the workspace chat
  // neither takes it over nor overwrites it.
  EXPECT_EQ(presenter_->chatResumes().at(ChatScope::meeting(kNote).key(kWorkspace)).draft,
            "先に書いた質問");
  EXPECT_EQ(host(1).calls.back(), "show home");
}

TEST_F(ChatPresenterTest, TheHomeChatNeedsAnUndeniedHomeKey) {
  env_.screen = ShellScreen::list;
  env_.home.deny();
  // The layout is reported while the key is denied. The presenter remembers it, which is why
  // updateHomeChat below can open the chat without a second report.
  presenter_->homeChatLayout(false, false);
  EXPECT_TRUE(factory_.hosts.empty());
  env_.home.authorize();
  presenter_->updateHomeChat();
  EXPECT_EQ(factory_.hosts.size(), 1u);
}

TEST_F(ChatPresenterTest, AFailedHomeChatIsReportedOnceAndNotRetriedEveryTick) {
  env_.screen = ShellScreen::list;
  factory_.failHost = true;
  presenter_->homeChatLayout(false, false);
  EXPECT_TRUE(factory_.hosts.empty());
  // The failure is tied to the present home binding, and that record is what stops later updates
  // from trying again.
  EXPECT_EQ(presenter_->homeChatFailedBinding(), presenter_->homeBinding());
  EXPECT_EQ(env_.statuses, std::vector<std::string>{kInitializationFailed});
  EXPECT_EQ(env_.listStatuses, std::vector<std::string>{kInitializationFailed});
  // Each tick meets the same binding, so there is neither a new attempt nor a repeated message.
  for (int tick = 0; tick < 10; ++tick) presenter_->updateHomeChat();
  EXPECT_TRUE(factory_.hosts.empty());
  EXPECT_EQ(env_.statuses.size(), 1u);
  // A reload on the user's request tries again.
  presenter_->clearFailedBindings();
  presenter_->updateHomeChat();
  EXPECT_EQ(factory_.hosts.size(), 1u);
}

TEST_F(ChatPresenterTest, LeavingTheHomeListParksTheHomeChatAndComingBackRestoresIt) {
  openHomeChat();
  // The receipt is what the page will answer when asked for its draft. Its epoch 1 is the fake
  // coordinator's own, since an answer of another epoch would not count.
  host().receipt = ChatNavigationReceipt{"来週の予定", 1};
  env_.screen = ShellScreen::note;
  presenter_->updateHomeChat();
  // Parked: hidden and suspended, nothing stored as a resume state.
  EXPECT_FALSE(presenter_->chatPanel());
  // The same host moves from chatPanel to retainedHomeChat, so the conversation stays alive in its
  // pane and needs no resume entry.
  EXPECT_TRUE(presenter_->retainedHomeChat());
  EXPECT_TRUE(host().homeSuspended);
  EXPECT_TRUE(flow().suspended);
  EXPECT_TRUE(presenter_->chatResumes().empty());
  executor_.runUntilIdle();
  // Parking hides the pane at once, but the draft reaches the coordinator only when the page's
  // answer is processed.
  EXPECT_EQ(flow().kept.draft, "来週の予定");

  // A new shell context: the parked chat waits for the page's layout report.
  env_.screen = ShellScreen::list;
  // The chat was parked under an older shell context, so its last known layout no longer counts
  // and updateHomeChat alone must not bring it back.
  env_.contextEpoch = 2;
  presenter_->updateHomeChat();
  EXPECT_FALSE(presenter_->chatPanel());
  // Cleared so that the search below finds the calls of the return and not those made while
  // parking.
  host().calls.clear();
  presenter_->homeChatLayout(true, false);
  EXPECT_EQ(presenter_->chatPanel(), factory_.hosts.front());
  EXPECT_EQ(factory_.hosts.size(), 1u);
  EXPECT_EQ(factory_.coordinators.size(), 1u);
  EXPECT_FALSE(host().homeSuspended);
  EXPECT_FALSE(flow().suspended);
  EXPECT_TRUE(host().homeSidebar);
  // The page parking held for the draft is let go once the chat is back.
  const auto resumed = std::find(host().calls.begin(), host().calls.end(), "resumeHome");
  ASSERT_NE(resumed, host().calls.end());
  // The search starts at resumeHome, so a releaseClose made before the return would not satisfy
  // it.
  EXPECT_NE(std::find(resumed, host().calls.end(), "releaseClose"), host().calls.end());
}

TEST_F(ChatPresenterTest, AnythingOverTheHomeListParksTheHomeChatUntilItIsGone) {
  struct Case {
    const char* name;
    // Called with true to put the cover up and with false to take it away, so each case leaves the
    // list as it found it.
    std::function<void(FakeEnvironment&, bool)> cover;
  };
  const std::vector<Case> cases = {
      {"settings", [](FakeEnvironment& e, bool on) { e.settings = on; }},
      {"trash panel", [](FakeEnvironment& e, bool on) { e.notePanel = on; }},
      {"a sheet", [](FakeEnvironment& e, bool on) { e.surface = on; }},
  };
  // One home chat serves all cases. A cover that closed it instead of parking it would make a
  // second host and fail the count at the end.
  openHomeChat();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.cover(env_, true);
    presenter_->updateHomeChat();
    EXPECT_FALSE(presenter_->chatPanel());
    EXPECT_TRUE(host().homeSuspended);
    c.cover(env_, false);
    presenter_->updateHomeChat();
    EXPECT_EQ(presenter_->chatPanel(), factory_.hosts.front());
    EXPECT_FALSE(host().homeSuspended);
  }
  EXPECT_EQ(factory_.hosts.size(), 1u);
}

// A note panel being opened has asked the shown home chat for its draft
// and checks that the same pane is still shown when it commits: the chat
// stays shown while the panel opens and is parked once it is open.
TEST_F(ChatPresenterTest, ANotePanelBeingOpenedLeavesTheHomeChatShownUntilItIsOpen) {
  openHomeChat();
  env_.notePanelStarting = true;
  // Several updates in a row, because the presenter is updated repeatedly while the panel is still
  // opening and none of them may park the chat.
  for (int tick = 0; tick < 3; ++tick) presenter_->updateHomeChat();
  EXPECT_EQ(presenter_->chatPanel(), factory_.hosts.front());
  EXPECT_FALSE(host().homeSuspended);
  env_.notePanelStarting = false;
  // Only the finished opening counts as a cover; from here the next update parks the chat.
  env_.notePanel = true;
  presenter_->updateHomeChat();
  EXPECT_FALSE(presenter_->chatPanel());
  EXPECT_TRUE(host().homeSuspended);
  EXPECT_EQ(factory_.hosts.size(), 1u);
}

// An entry into the recipes takes the shown home chat's draft the same
// way: the chat stays shown while the entry waits for the page; a home chat
// not shown is not opened meanwhile.
TEST_F(ChatPresenterTest, ARecipeEntryLeavesTheShownHomeChatAndOpensNone) {
  openHomeChat();
  env_.recipeEntry = true;
  for (int tick = 0; tick < 3; ++tick) presenter_->updateHomeChat();
  EXPECT_EQ(presenter_->chatPanel(), factory_.hosts.front());
  EXPECT_FALSE(host().homeSuspended);
  // The entry is over and the recipes are shown, so the chat no longer has to stay for the draft
  // hand-over and is parked.
  env_.recipeEntry = false;
  env_.screen = ShellScreen::recipes;
  presenter_->updateHomeChat();
  EXPECT_TRUE(host().homeSuspended);
  // Back on the list while another entry is pending: nothing opens.
  env_.screen = ShellScreen::list;
  // The screen would allow the home chat again, but the pending entry keeps the parked one where
  // it is; the pending entry protects a shown chat and blocks a return.
  env_.recipeEntry = true;
  presenter_->updateHomeChat();
  EXPECT_FALSE(presenter_->chatPanel());
  EXPECT_TRUE(host().homeSuspended);
  EXPECT_EQ(factory_.hosts.size(), 1u);
}

// The home update looks after both chats of the list: the own-notes view
// parks the workspace chat and opens its own, "ALL" closes that one and
// brings the same workspace chat back.
TEST_F(ChatPresenterTest, TheHomeUpdateSwapsTheWorkspaceChatAndTheOwnNotesChatWithTheView) {
  openHomeChat();
  env_.view = HomeListView::mine;
  presenter_->updateHomeChat();
  ASSERT_EQ(factory_.hosts.size(), 2u);
  // The workspace chat is only suspended, so its pane is still at hand when the view goes back to
  // all notes.
  EXPECT_TRUE(host(0).homeSuspended);
  ASSERT_TRUE(presenter_->chatScope());
  EXPECT_EQ(presenter_->chatScope()->kind(), ChatScope::Kind::mine);
  env_.view = HomeListView::all;
  presenter_->updateHomeChat();
  // The own-notes chat is closed rather than parked, unlike the workspace chat, so a later visit
  // to that view has to make a new pane.
  EXPECT_TRUE(host(1).closed);
  EXPECT_EQ(presenter_->chatPanel(), factory_.hosts.front());
  EXPECT_FALSE(host(0).homeSuspended);
  EXPECT_EQ(factory_.hosts.size(), 2u);
}

TEST_F(ChatPresenterTest, AHomeChatThatIsNoLongerOwnedIsNeverRestored) {
  openHomeChat();
  env_.screen = ShellScreen::note;
  presenter_->updateHomeChat();
  // Another user signs in on the same client: a new owner, a new key.
  env_.user = kOther;
  // The home key is bound to the new owner before the presenter is told, so it compares the parked
  // chat with the owner now in force.
  env_.home.bind(HomeCacheOwner{7, kOther, kWorkspace});
  presenter_->homeOwnerChanged();
  // The parked pane is closed as soon as the owner changes, not when the list is next shown, so
  // the first user's conversation does not wait hidden under the second.
  EXPECT_TRUE(host().closed);
  EXPECT_FALSE(presenter_->retainedHomeChat());
  env_.screen = ShellScreen::list;
  presenter_->homeChatLayout(false, false);
  // A second host proves that the new user gets a new pane, not the one parked before.
  ASSERT_EQ(factory_.hosts.size(), 2u);
  EXPECT_EQ(presenter_->chatPanel(), factory_.hosts.back());
}

TEST_F(ChatPresenterTest, TheFooterHeightSetsTheHomeListsRoomForTheComposer) {
  openHomeChat();
  struct Case {
    double height;
    std::vector<double> applied;
  };
  // ceil(h + 16) within 32 ... 4096; nothing for a height that is not
  // positive or a value already applied.
  const std::vector<Case> cases = {{100.2, {117}}, {100.2, {}}, {0, {}},
                                   {-5, {}},       {10, {32}},  {9000, {4096}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    // Only the record is emptied. The value last applied stays with the presenter, which is why
    // the second 100.2 records nothing.
    env_.clearances.clear();
    host().listener->footerGeometryChanged(c.height);
    // For example 100.2 + 16 = 116.2 rounds up to 117, 10 + 16 = 26 is raised to 32, and 9000 + 16
    // is cut to 4096.
    EXPECT_EQ(env_.clearances, c.applied);
  }
}

// The note's view learns what the chat covers of it from the pane it shows,
// and that nothing is covered once the chat is closed.
TEST_F(ChatPresenterTest, TheNoteLearnsWhatItsChatCoversUntilTheChatCloses) {
  openNoteChat();
  // The listener is held on purpose beyond the close, as a pane with a late report would hold it.
  const std::shared_ptr<ChatHostListener> listener = host().listener;
  listener->noteCoverChanged(426);
  EXPECT_EQ(env_.noteCovers, std::vector<double>{426});
  presenter_->closeChat(false);
  // Closing reports a cover of 0 by itself; without it the note would keep space free for a pane
  // that is gone.
  EXPECT_EQ(env_.noteCovers, (std::vector<double>{426, 0}));
  listener->noteCoverChanged(300);
  EXPECT_EQ(env_.noteCovers.size(), 2u) << "a closed pane speaks no more";
}

TEST_F(ChatPresenterTest, TheRequestGateLetsReadsThroughAndHoldsWritesToAShownPane) {
  openNoteChat();
  // The factory keeps the coordinator after the chat closes, so this reference stays valid for the
  // checks at the end.
  const ChatCoordinatorClosures& closures = flow().closures;
  ASSERT_TRUE(closures.canAct());
  EXPECT_EQ(runTaskForTesting(executor_, closures.transport("/v1/chat/threads", "GET", std::nullopt,
                                                            std::nullopt, {})),
            json({{"ok", true}}));
  // The pane exists but is not yet presented: a POST must be refused while a GET may still load
  // the conversation.
  host().presented = false;
  EXPECT_THROW(runTaskForTesting(executor_, closures.transport("/v1/chat/threads", "POST",
                                                               json::object(), "k", {})),
               SessionFailure);
  // A read still passes before the pane is presented.
  runTaskForTesting(executor_,
                    closures.transport("/v1/chat/threads", "GET", std::nullopt, std::nullopt, {}));
  host().presented = true;
  runTaskForTesting(executor_,
                    closures.transport("/v1/chat/threads", "POST", json::object(), "k", {}));
  // The refused POST left no entry, so the gate stopped it before it reached the environment's
  // transport.
  EXPECT_EQ(env_.paths, (std::vector<std::string>{"GET /v1/chat/threads", "GET /v1/chat/threads",
                                                  "POST /v1/chat/threads"}));

  // Closed: the closures go inert by themselves.
  presenter_->closeChat(false);
  // The closures check the presenter's state on each call. After the close even a read, which
  // passed before presentation, is refused.
  EXPECT_FALSE(closures.canAct());
  EXPECT_THROW(runTaskForTesting(executor_, closures.transport("/v1/chat/threads", "GET",
                                                               std::nullopt, std::nullopt, {})),
               SessionFailure);
  EXPECT_EQ(env_.paths.size(), 3u);
}

TEST_F(ChatPresenterTest, ACloseThatKeepsThePaneLetsItsPageTakeInputAgain) {
  openNoteChat();
  host().listener->closeRequested();
  executor_.runUntilIdle();
  const auto& calls = host().calls;
  // Gives the index of the first such call, or the number of calls when there was none, so being
  // below the size means that it happened.
  const auto at = [&calls](const char* name) {
    return std::find(calls.begin(), calls.end(), name) - calls.begin();
  };
  ASSERT_LT(at("dismissNoteChat"), static_cast<long>(calls.size()));
  ASSERT_LT(at("releaseClose"), static_cast<long>(calls.size()))
      << "a slid-away chat keeps a page that was held for its close";
  // The page is asked for its draft before the pane slides away; the other order could lose what
  // was typed last.
  EXPECT_LT(at("prepareClose"), at("dismissNoteChat"));
  EXPECT_FALSE(host().closed);

  // One that cannot slide away closes; its page is not asked again.
  presenter_->closeChat(false);
  // Asking for the same scope after closeChat makes a second pane, so the calls recorded on the
  // first do not mix with these.
  presenter_->showChat(ChatScope::meeting(kNote), kWorkspace, true);
  ASSERT_EQ(factory_.hosts.size(), 2u);
  host(1).mayDismiss = false;
  host(1).listener->closeRequested();
  executor_.runUntilIdle();
  EXPECT_TRUE(host(1).closed);
  // The pane is gone, so there is no page left that needs its input back.
  EXPECT_EQ(std::count(host(1).calls.begin(), host(1).calls.end(), "releaseClose"), 0);
}

TEST_F(ChatPresenterTest, AttachmentsAreChosenAndUploadedOnlyThroughAShownPane) {
  // Without a dialog to choose in, a chat cannot attach.
  openNoteChat();
  // The closures themselves are empty, so the coordinator can tell from them that attaching is not
  // offered.
  EXPECT_FALSE(flow().closures.pickAttachments);
  EXPECT_FALSE(flow().closures.uploadAttachment);
  presenter_->closeChat(false);

  auto chooser = std::make_shared<FakeFileChooser>();
  chooser->answer = {"/tmp/議事録.pdf"};
  // The chooser is taken into account when a chat is opened, so the pane without one is closed and
  // another opened after this line.
  env_.chooser = chooser;
  presenter_->showChat(ChatScope::meeting(kNote), kWorkspace, true);
  const ChatCoordinatorClosures& closures = factory_.coordinators.back()->closures;
  ASSERT_TRUE(closures.pickAttachments);
  ASSERT_TRUE(closures.uploadAttachment);
  const auto picked = runTaskForTesting(executor_, closures.pickAttachments());
  ASSERT_EQ(picked.size(), 1u);
  // The picked attachment carries the file's name without its folder.
  EXPECT_EQ(picked[0].name, "議事録.pdf");
  EXPECT_EQ(runTaskForTesting(executor_, closures.uploadAttachment("a", "bytes", "K"))["state"],
            "SCANNING");
  EXPECT_EQ(env_.uploads, std::vector<std::string>{"bytes"});

  // Settings over the window, or a pane not yet presented: nothing opens
  // and nothing is sent.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> undo;
  };
  const std::vector<Case> cases = {
      {"settings open", [&] { env_.settings = true; }, [&] { env_.settings = false; }},
      {"not presented", [&] { factory_.hosts.back()->presented = false; },
       [&] { factory_.hosts.back()->presented = true; }},
      {"a sheet is up", [&] { env_.surface = true; }, [&] { env_.surface = false; }},
  };
  // The same closures are used throughout: whether they may act is decided at each call, not when
  // the chat was opened.
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_THROW(runTaskForTesting(executor_, closures.pickAttachments()), SessionFailure)
        << c.what;
    EXPECT_THROW(runTaskForTesting(executor_, closures.uploadAttachment("a", "b", "K")),
                 SessionFailure)
        << c.what;
    c.undo();
  }
  // Both counts still stand at the one successful use before the loop, so a refusal opens no
  // dialog and sends no bytes.
  EXPECT_EQ(chooser->requests.size(), 1u);
  EXPECT_EQ(env_.uploads.size(), 1u);
}

TEST_F(ChatPresenterTest, OtherChatsEndWithAReloadButTheNoteChatDoesNot) {
  openNoteChat();
  // A new request generation is what a reload brings; the note chat may go on acting under it.
  env_.generation = 2;
  EXPECT_TRUE(flow().closures.canAct());
  presenter_->closeChat(true);
  env_.screen = ShellScreen::list;
  presenter_->homeChatLayout(false, false);
  ASSERT_EQ(factory_.coordinators.size(), 2u);
  EXPECT_TRUE(flow(1).closures.canAct());
  // The home chat's right to act hangs on the home key. Denying the key ends it at once, with the
  // pane still open.
  env_.home.deny();
  EXPECT_FALSE(flow(1).closures.canAct());
}

TEST_F(ChatPresenterTest, PaneCommandsAreRoutedByActionAndScope) {
  // Three records tell the routes apart: events are calls on the environment, flowCalls are direct
  // calls on the coordinator, and handled counts the commands passed on to it whole. The number in
  // a command is its epoch; 1 is current in these cases and 0 is an old one.
  struct Case {
    const char* name;
    bool home;
    ChatCommand command;
    std::function<void(FakeChatHost&, FakeChatCoordinator&, FakeEnvironment&)> arrange;
    std::vector<std::string> events;
    std::vector<std::string> flowCalls;
    std::size_t handled;
  };
  const auto none = [](FakeChatHost&, FakeChatCoordinator&, FakeEnvironment&) {};
  const std::vector<Case> cases = {
      {"a chat action goes to the coordinator",
       false,
       {1, "SEND", {{"text", "x"}}},
       none,
       {},
       {},
       1},
      {"home search in a note chat is ignored", false, {1, "HOME_SEARCH", {}}, none, {}, {}, 0},
      {"home search in the home chat",
       true,
       {1, "HOME_SEARCH", {}},
       none,
       {"homeShortcut SEARCH"},
       {},
       0},
      {"home sidebar of an old epoch", true, {0, "HOME_SIDEBAR", {}}, none, {}, {}, 0},
      {"close collapses the home chat",
       true,
       {1, "CLOSE", {}},
       none,
       {"focusHome"},
       {"collapse"},
       0},
      {"recipes from a note chat", false, {1, "OPEN_FOLDER_RECIPES", {}}, none, {}, {}, 0},
      {"delete asks, then deletes",
       false,
       {1, "DELETE_THREAD", {}},
       [](auto&, FakeChatCoordinator& f, auto&) { f.state["threadId"] = "t1"; },
       {"confirmDeleteThread"},
       {"deleteThread"},
       0},
      {"delete cancelled",
       false,
       {1, "DELETE_THREAD", {}},
       [](auto&, FakeChatCoordinator& f, FakeEnvironment& e) {
         // There has to be a thread to delete; the user's refusal alone is then what stops the
         // deletion.
         f.state["threadId"] = "t1";
         e.deleteConfirmed = false;
       },
       {"confirmDeleteThread"},
       {},
       0},
      {"delete of an old epoch asks nothing",
       false,
       {0, "DELETE_THREAD", {}},
       [](auto&, FakeChatCoordinator& f, auto&) { f.state["threadId"] = "t1"; },
       {},
       {},
       0},
      {"delete while a reply is written asks nothing",
       false,
       {1, "DELETE_THREAD", {}},
       [](auto&, FakeChatCoordinator& f, auto&) {
         f.state["threadId"] = "t1";
         // The busy mark is checked before the question is asked, so the user is not asked to
         // confirm a deletion that would not happen.
         f.state["busy"] = true;
       },
       {},
       {},
       0},
      {"delete while a send is pending asks nothing",
       false,
       {1, "DELETE_THREAD", {}},
       [](auto&, FakeChatCoordinator& f, auto&) {
         f.state["threadId"] = "t1";
         // A send whose outcome is open blocks the deletion just like a running reply, although
         // busy is not set here.
         f.kept.sendIntent = ChatSendIntent{"k", kWorkspace, "{}", "K"};
       },
       {},
       {},
       0},
      {"a suspended coordinator takes nothing",
       false,
       {1, "SEND", {}},
       [](auto&, FakeChatCoordinator& f, auto&) { f.suspended = true; },
       {},
       {},
       0},
      {"a sheet over the window drops commands",
       false,
       {1, "SEND", {}},
       [](auto&, auto&, FakeEnvironment& e) { e.surface = true; },
       {},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    FakeEnvironment env;
    FakeChatPaneFactory factory(executor);
    ChatPresenter presenter(executor, env, factory);
    if (c.home) {
      env.screen = ShellScreen::list;
      presenter.homeChatLayout(false, false);
    } else {
      presenter.showChat(ChatScope::meeting(kNote), kWorkspace, true);
    }
    ASSERT_EQ(factory.hosts.size(), 1u);
    FakeChatHost& pane = *factory.hosts[0];
    FakeChatCoordinator& coordinator = *factory.coordinators[0];
    c.arrange(pane, coordinator, env);
    // Opening the chat has already left events and calls, so both records are emptied to compare
    // only what the command causes.
    env.events.clear();
    coordinator.calls.clear();
    pane.listener->command(c.command);
    EXPECT_EQ(env.events, c.events);
    EXPECT_EQ(coordinator.calls, c.flowCalls);
    EXPECT_EQ(coordinator.handled.size(), c.handled);
  }
}

TEST_F(ChatPresenterTest, CloseInTheNoteChatSlidesItAwayOrClosesItWhenItMayNot) {
  openNoteChat();
  host().listener->command({1, "CLOSE", {}});
  // The pane has slid away but remains the presenter's chat panel, so opening it again needs no
  // new host.
  EXPECT_TRUE(host().disengaged);
  EXPECT_EQ(presenter_->chatPanel(), factory_.hosts[0]);
  host().mayDismiss = false;
  // Nothing is run on the executor before the checks: the CLOSE command closes the pane at once,
  // without the page's answer that closeRequested waits for.
  host().listener->command({1, "CLOSE", {}});
  EXPECT_FALSE(presenter_->chatPanel());
  EXPECT_TRUE(host().closed);
}

TEST_F(ChatPresenterTest, TheCloseControlKeepsTheNoteChatsUnsentDraft) {
  openNoteChat();
  host().mayDismiss = false;
  host().receipt = ChatNavigationReceipt{"未送信の質問", 1};
  host().listener->closeRequested();
  // The pane must still be there here, because the page has not yet answered with its draft.
  EXPECT_TRUE(presenter_->chatPanel());
  executor_.runUntilIdle();
  EXPECT_FALSE(presenter_->chatPanel());
  // The stored text comes from the page's receipt; nothing was put into the coordinator in this
  // test.
  EXPECT_EQ(presenter_->chatResumes().at(ChatScope::meeting(kNote).key(kWorkspace)).draft,
            "未送信の質問");
}

TEST_F(ChatPresenterTest, DenialOfAParkedHomeChatDiscardsItAndDeniesTheHomeList) {
  openHomeChat();
  env_.screen = ShellScreen::note;
  presenter_->updateHomeChat();
  ASSERT_TRUE(presenter_->retainedHomeChat());
  // The denial comes through the coordinator's hook, which keeps working while the pane is hidden,
  // so a parked chat can lose its access too.
  flow().hooks.onDenied();
  EXPECT_FALSE(presenter_->retainedHomeChat());
  EXPECT_TRUE(host().closed);
  EXPECT_NE(std::find(env_.events.begin(), env_.events.end(), "clearMeetingList denied"),
            env_.events.end());
  EXPECT_EQ(env_.listStatuses, std::vector<std::string>{kAccessDenied});
  // Marking the binding as failed keeps the next update from opening the home chat again right
  // after the denial.
  EXPECT_EQ(presenter_->homeChatFailedBinding(), presenter_->homeBinding());
}

TEST_F(ChatPresenterTest, AFailureOfAPaneThatIsNeitherShownNorParkedChangesNothing) {
  openNoteChat();
  std::shared_ptr<FakeChatHost> old = factory_.hosts[0];
  presenter_->closeChat(false);
  // The same scope is opened again, so the old pane can be told from the new one by the object and
  // not by its scope.
  presenter_->showChat(ChatScope::meeting(kNote), kWorkspace, true);
  env_.statuses.clear();
  // A late failure of the closed pane must not take down its successor or show a message.
  old->listener->failed("lost");
  EXPECT_EQ(presenter_->chatPanel(), factory_.hosts[1]);
  EXPECT_TRUE(env_.statuses.empty());
  // The same failure from the pane that is shown does close it and is reported once.
  factory_.hosts[1]->listener->failed("lost");
  EXPECT_FALSE(presenter_->chatPanel());
  EXPECT_EQ(env_.statuses.size(), 1u);
}

// --- the chat over selected notes ---

TEST_F(ChatPresenterTest, ASelectedChatOpensAfterTheShellPageIsInertAndIgnoresASecondAsk) {
  env_.screen = ShellScreen::list;
  env_.view = HomeListView::shared;
  const EpochRevisionPayload payload = selectTwo();
  presenter_->openSelectedChat(payload);
  EXPECT_TRUE(presenter_->selectedChatEntryPending());
  EXPECT_TRUE(presenter_->selectedChatNavigationOwned());
  // The same selection is asked for again while the first entry is pending; the single host below
  // shows that it started nothing.
  presenter_->openSelectedChat(payload);
  executor_.runUntilIdle();
  ASSERT_EQ(factory_.hosts.size(), 1u);
  EXPECT_FALSE(presenter_->selectedChatEntryPending());
  const auto notes = SelectedNoteSet::make({kNote, kOther});
  EXPECT_EQ(presenter_->chatScope(), ChatScope::selected(*notes));
  // The shell page is made inert before anything else, so it takes no input while the chat opens
  // over it.
  EXPECT_EQ(env_.events.front(), "shellInert");
  EXPECT_EQ(host().calls.back(), "show note active");
}

TEST_F(ChatPresenterTest, ASelectedChatEntryFailsWhenTheOpenChatDoesNotSettle) {
  struct Case {
    const char* name;
    FakeChatHost::Answer answer;
    bool typeWhileWaiting;
    std::chrono::milliseconds wait;
  };
  const std::vector<Case> cases = {
      {"the page never answers", FakeChatHost::Answer::never, false, 600ms},
      {"the page answers too late", FakeChatHost::Answer::late, false, 600ms},
      {"the draft moved while waiting", FakeChatHost::Answer::late, true, 350ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    FakeEnvironment env;
    FakeChatPaneFactory factory(executor);
    ChatPresenter presenter(executor, env, factory);
    presenter.showChat(ChatScope::meeting(kNote), kWorkspace, true);
    FakeChatHost& note = *factory.hosts[0];
    note.answer = c.answer;
    // An answer after 700 ms lies beyond the 600 ms waited, so the entry has to give up before it
    // comes. In the typing case the answer comes after 300 ms, within the 350 ms waited, so only
    // the moved draft can make the entry fail.
    note.lateBy = c.answer == FakeChatHost::Answer::late && !c.typeWhileWaiting ? 700ms : 300ms;
    std::vector<SelectedNoteSelection::Row> rows{*SelectedNoteSelection::Row::make(kNote, kNote)};
    env.selection.update(std::string("search"), rows, true, true, true, "");
    env.selection.handle("NOTE_SELECTION_VISIBLE", {{"epoch", env.selection.currentEpoch()},
                                                    {"revision", env.selection.revision()},
                                                    {"selected", true}});
    presenter.openSelectedChat({env.selection.currentEpoch(), env.selection.revision()});
    // Lets the entry reach the point where it waits for the page; typing before that would be part
    // of the draft it starts from.
    executor.runUntilIdle();
    if (c.typeWhileWaiting) factory.coordinators[0]->typed();
    executor.advance(c.wait);
    EXPECT_FALSE(presenter.selectedChatEntryPending());
    EXPECT_FALSE(presenter.selectedChatPresentation());
    // All three causes end in the same message, shown exactly once.
    EXPECT_EQ(env.statuses, std::vector<std::string>{kEntryChanged});
    // The note chat stays open and its barrier is released.
    EXPECT_EQ(presenter.chatPanel(), factory.hosts[0]);
    // With the barrier still up, the note chat that stays open would take no more input.
    EXPECT_FALSE(note.barrier);
    EXPECT_EQ(factory.hosts.size(), 1u);
  }
}

TEST_F(ChatPresenterTest, ASelectedChatEntryKeepsTheOpenChatsDraft) {
  openNoteChat();
  host().receipt = ChatNavigationReceipt{"ノートの質問", 1};
  env_.screen = ShellScreen::list;  // the selection was made on the search results
  env_.view = HomeListView::shared;
  // The note chat's scope is no longer current on this screen, but the
  // hand-over settles the pane that is shown.
  presenter_->openSelectedChat(selectTwo());
  // Settles the old pane, stores its draft, closes it and opens the selected chat, all in the
  // queued steps.
  executor_.runUntilIdle();
  ASSERT_EQ(factory_.hosts.size(), 2u);
  EXPECT_TRUE(host(0).closed);
  EXPECT_EQ(presenter_->chatResumes().at(ChatScope::meeting(kNote).key(kWorkspace)).draft,
            "ノートの質問");
}

TEST_F(ChatPresenterTest, ClosingASelectedChatIsRefusedWhileItWorks) {
  openSelectedChat();
  flow().closableSelected = false;
  // The optional keeps not answered yet apart from refused; here the refusal has to come at once,
  // with no executor run in between.
  std::optional<bool> closed;
  presenter_->closeSelectedChat({}, [&closed](bool ok) { closed = ok; });
  EXPECT_EQ(closed, false);
  EXPECT_EQ(env_.statuses.back(), kCloseBusy);
  EXPECT_EQ(presenter_->chatPanel(), factory_.hosts[0]);
}

TEST_F(ChatPresenterTest, AnUnconfirmedCloseKeepsTheSelectedChatAndReleasesTheBarrier) {
  openSelectedChat();
  // The page stays silent, so only the time limit can end the close.
  host().answer = FakeChatHost::Answer::never;
  std::optional<bool> closed;
  presenter_->closeSelectedChat({}, [&closed](bool ok) { closed = ok; });
  EXPECT_TRUE(presenter_->selectedChatClosing());
  // Navigation is held while the close is negotiated, and dropped.
  bool ran = false;
  // True means that the presenter has taken the navigation over; the caller must not navigate
  // itself.
  EXPECT_TRUE(presenter_->deferSelectedChatNavigation([&ran] { ran = true; }));
  // 499 ms without a result and then one more pin the limit at exactly 500 ms.
  executor_.advance(499ms);
  EXPECT_FALSE(closed);
  executor_.advance(1ms);
  EXPECT_EQ(closed, false);
  // The held navigation is dropped with the failed close. Running it would leave a chat whose
  // draft was not confirmed.
  EXPECT_FALSE(ran);
  EXPECT_EQ(env_.statuses.back(), kCloseNotConfirmed);
  EXPECT_FALSE(host().barrier);
  EXPECT_EQ(presenter_->chatPanel(), factory_.hosts[0]);
  EXPECT_FALSE(presenter_->selectedChatClosing());
}

TEST_F(ChatPresenterTest, GoingHomeFromASelectedChatClosesItFirstThenGoes) {
  openSelectedChat();
  bool wentHome = false;
  // No close was asked for before this: deferring the navigation starts the close by itself and
  // keeps the callback until it succeeds.
  EXPECT_TRUE(presenter_->deferSelectedChatNavigation([&wentHome] { wentHome = true; }));
  EXPECT_FALSE(wentHome);
  executor_.runUntilIdle();
  EXPECT_TRUE(wentHome);
  EXPECT_TRUE(host().closed);
  EXPECT_FALSE(presenter_->selectedChatNavigationOwned());
  // The page made inert for the chat becomes usable again as the last step.
  EXPECT_EQ(env_.events.back(), "shellLive");
}

TEST_F(ChatPresenterTest, ClosingASelectedChatAloneGivesFocusBackToItsOpener) {
  openSelectedChat();
  std::optional<bool> closed;
  presenter_->closeSelectedChat({}, [&closed](bool ok) { closed = ok; });
  executor_.runUntilIdle();
  EXPECT_TRUE(presenter_->selectedChatReturnFocusing());
  ASSERT_TRUE(env_.focusCompletion);
  // The pane is closed but the result is withheld until focus is back at the opener, so the caller
  // cannot act before that.
  EXPECT_FALSE(closed);
  env_.focusCompletion(true);
  EXPECT_EQ(closed, true);
  // Until the focus answer arrives the selected chat still owns navigation; only now is it given
  // up.
  EXPECT_FALSE(presenter_->selectedChatNavigationOwned());
}

// --- leaving an inline chat ---

class FolderChatDepartureTest : public ChatPresenterTest {
 protected:
  // Shows an own-notes chat, an inline scope like a folder's, with its slot filled in by hand
  // before showChat runs. A fatal failure here keeps the test's body from running.
  void SetUp() override {
    env_.screen = ShellScreen::list;
    env_.view = HomeListView::mine;
    FolderChatPresentation slot;
    slot.token = "slot-1";
    slot.client = 7;
    slot.lifetime = env_.lifetime;
    slot.actor = kUser;
    slot.workspace = kWorkspace;
    // The resume is stored under this key and not under the scope's own, so the tests build the
    // same string to look up the draft.
    slot.cacheKey = std::string("7:") + kUser + ":" + kWorkspace + "|" + env_.lifetime + "|MINE";
    presenter_->folderChatPresentation() = slot;
    presenter_->showChat(ChatScope::mine(), kWorkspace, false);
    ASSERT_EQ(factory_.hosts.size(), 1u);
    EXPECT_EQ(host().calls.back(), "showInline");
    resumed_ = 0;
  }

  // Counts the runs instead of setting a flag, so that a navigation resumed twice would show.
  std::function<void()> resume() {
    return [this] { ++resumed_; };
  }
  int resumed_ = 0;
};

TEST_F(FolderChatDepartureTest, AConfirmedDepartureKeepsTheDraftClosesAndGoesOn) {
  host().receipt = ChatNavigationReceipt{"途中の質問", 1};
  // The return value says that the chat has taken charge of the departure, not that it succeeded;
  // the callback runs later or not at all.
  EXPECT_TRUE(presenter_->deferFolderChatDeparture(resume()));
  EXPECT_TRUE(presenter_->folderChatDeparture());
  EXPECT_EQ(resumed_, 0);
  executor_.runUntilIdle();
  EXPECT_EQ(resumed_, 1);
  EXPECT_FALSE(presenter_->chatPanel());
  const std::string key =
      std::string("7:") + kUser + ":" + kWorkspace + "|" + env_.lifetime + "|MINE";
  // The draft the page answered with has to be stored by the time the navigation goes on, since
  // the pane is gone then.
  EXPECT_EQ(presenter_->chatResumes().at(key).draft, "途中の質問");
}

TEST_F(FolderChatDepartureTest, TheOwnNotesChatSettlesBeforeTheRecipesOpen) {
  host().receipt = ChatNavigationReceipt{"途中の質問", 1};
  // The entry for leaving towards the recipes settles the chat in the same way and also resumes
  // once.
  EXPECT_TRUE(presenter_->deferMineChatDeparture(resume()));
  executor_.runUntilIdle();
  EXPECT_EQ(resumed_, 1);
  EXPECT_FALSE(presenter_->chatPanel());
}

TEST_F(FolderChatDepartureTest, ADepartureIsNotConfirmedWhenThePageOrTheChatMoved) {
  struct Case {
    const char* name;
    std::function<void(FakeChatHost&, FakeChatCoordinator&, FakeEnvironment&)> before;
    std::function<void(FakeChatCoordinator&, FakeEnvironment&)> whileWaiting;
    // How far the clock moves after the change: 500 ms for the time limit, 300 ms for the fake's
    // late answer, and 0 where the answer comes at once.
    std::chrono::milliseconds wait;
  };
  const auto nothing = [](auto&, auto&) {};
  const std::vector<Case> cases = {
      {"no answer in 0.5 s",
       [](FakeChatHost& h, auto&, auto&) { h.answer = FakeChatHost::Answer::never; }, nothing,
       500ms},
      {"an answer of another epoch",
       [](FakeChatHost& h, auto&, auto&) {
         // The coordinator is at epoch 1, so an answer for epoch 2 belongs to another conversation
         // state and its text must not be kept.
         h.receipt = ChatNavigationReceipt{"x", 2};
       },
       nothing, 0ms},
      {"the draft moved while waiting",
       [](FakeChatHost& h, auto&, auto&) { h.answer = FakeChatHost::Answer::late; },
       [](FakeChatCoordinator& f, auto&) { f.typed(); }, 300ms},
      {"settings opened while waiting",
       [](FakeChatHost& h, auto&, auto&) { h.answer = FakeChatHost::Answer::late; },
       [](auto&, FakeEnvironment& e) { e.settings = true; }, 300ms},
      {"an empty answer", [](FakeChatHost& h, auto&, auto&) { h.receipt.reset(); }, nothing, 0ms},
  };
  // All cases run on one pane, so each refusal must also leave the chat able to start the next
  // departure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before(host(), flow(), env_);
    env_.statuses.clear();
    flow().notices.clear();
    ASSERT_TRUE(presenter_->deferFolderChatDeparture(resume()));
    // Starts the wait for the page, so that the change which follows falls between the question
    // and the answer.
    executor_.runUntilIdle();
    c.whileWaiting(flow(), env_);
    executor_.advance(c.wait);
    EXPECT_EQ(resumed_, 0);
    EXPECT_EQ(presenter_->chatPanel(), factory_.hosts[0]);
    EXPECT_EQ(env_.statuses, std::vector<std::string>{kDepartureNotConfirmed});
    // The message goes to the shell's status and into the chat itself.
    EXPECT_EQ(flow().notices, std::vector<std::string>{kDepartureNotConfirmed});
    EXPECT_FALSE(host().barrier);
    EXPECT_FALSE(presenter_->folderChatDeparture());
    // Back to a page that answers at once.
    host().answer = FakeChatHost::Answer::atOnce;
    // The epoch is read from the coordinator and not written as 1, so the answer fits whatever
    // state the last case left.
    host().receipt = ChatNavigationReceipt{"下書き", flow().state["epoch"].get<std::int64_t>()};
    env_.settings = false;
  }
}

// A departure pressed within the page's short draft delay: the page posts
// its last typing just before it answers. A draft that moved to the very
// text the page answers with is that post and the departure goes on with
// it kept; a draft that moved to anything else changed behind its back.
TEST_F(FolderChatDepartureTest, TheKeystrokesThePagePostsAsItAnswersDoNotRefuseTheDeparture) {
  const std::string key =
      std::string("7:") + kUser + ":" + kWorkspace + "|" + env_.lifetime + "|MINE";
  // The refused departure first: it leaves the chat open for the next.
  for (const bool sameText : {false, true}) {
    SCOPED_TRACE(sameText ? "the posted text is the answer" : "another text was posted");
    env_.statuses.clear();
    FakeChatCoordinator& chat = flow();
    FakeChatHost& page = host();
    page.answer = FakeChatHost::Answer::late;
    page.receipt = ChatNavigationReceipt{"日程の件", 1};
    ASSERT_TRUE(presenter_->deferFolderChatDeparture(resume()));
    // The page's draft arrives while it is asked (it answers after 300 ms).
    executor_.postAfter(ClockKind::uptime, 100ms, [&chat, sameText] {
      chat.kept.draft = sameText ? "日程の件" : "別の件";
      chat.state["draft"] = chat.kept.draft;
      // The revision rises in both rounds, so the revision alone cannot decide; only whether the
      // posted text equals the answer separates the two.
      chat.state["draftRevision"] = chat.state["draftRevision"].get<std::int64_t>() + 1;
    });
    executor_.advance(300ms);
    executor_.runUntilIdle();
    EXPECT_EQ(resumed_, sameText ? 1 : 0);
    // The chat closes in the round with equal texts and stays open in the other.
    EXPECT_EQ(presenter_->chatPanel() == nullptr, sameText);
    if (sameText) {
      EXPECT_TRUE(env_.statuses.empty());
      EXPECT_EQ(presenter_->chatResumes().at(key).draft, "日程の件");
    } else {
      EXPECT_EQ(env_.statuses, std::vector<std::string>{kDepartureNotConfirmed});
    }
  }
}

TEST_F(FolderChatDepartureTest, ABusyChatOrASecondDepartureIsRefusedWithTheNotice) {
  flow().leavable = false;
  // A busy chat still returns true: the caller must stay where it is, although no departure was
  // begun and the callback will not run.
  EXPECT_TRUE(presenter_->deferFolderChatDeparture(resume()));
  EXPECT_FALSE(presenter_->folderChatDeparture());
  EXPECT_EQ(env_.statuses, std::vector<std::string>{kDepartureBusy});
  flow().leavable = true;
  // The silent page keeps the first departure pending, so the second one meets it and is refused
  // as busy.
  host().answer = FakeChatHost::Answer::never;
  EXPECT_TRUE(presenter_->deferFolderChatDeparture(resume()));
  EXPECT_TRUE(presenter_->deferFolderChatDeparture(resume()));
  EXPECT_EQ(env_.statuses.back(), kDepartureBusy);
  // The first departure runs out of time here as well, so neither callback has run.
  executor_.advance(500ms);
  EXPECT_EQ(resumed_, 0);
}

TEST_F(FolderChatDepartureTest, AMineChatNeverPresentedLeavesAtOnce) {
  // A page that was never presented cannot answer and holds no draft, so there is nothing to wait
  // for.
  host().presented = false;
  EXPECT_TRUE(presenter_->deferFolderChatDeparture(resume()));
  // Checked without running the executor: the callback runs inside the call.
  EXPECT_EQ(resumed_, 1);
  EXPECT_FALSE(presenter_->chatPanel());
  EXPECT_TRUE(host().calls.back() == "close");
}

TEST_F(ChatPresenterTest, OnlyInlineChatsTakeDepartures) {
  openNoteChat();
  bool resumed = false;
  // False leaves the navigation to the caller; the callback is not run, and the note chat is not
  // asked for its draft.
  EXPECT_FALSE(presenter_->deferFolderChatDeparture([&resumed] { resumed = true; }));
  EXPECT_FALSE(resumed);
}

}  // namespace chat_presenter_test
}  // namespace norvale
