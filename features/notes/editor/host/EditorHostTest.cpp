/*
 * Drives an EditorHost through a harness of fake web views, fake host views and a hand-moved
 * clock, and checks what state, page traffic and user-visible text each event leaves behind. A
 * session runs from bind through page load, bootstrap call and READY to the applied first
 * snapshot, and the same trouble has different results on either side of that last step. Before
 * it, a failure stops the start-up and records a code built as EDITOR, the stage reached and the
 * reason. After it, depending on the trouble, the host revokes the binding, stops while keeping
 * it, or gives up a remote update and stays alive. Deadlines are met by advancing the harness
 * executor, so a test can stand one millisecond before a limit and then step onto it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "platform/web/WebViewCompositing.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kBlock[] = "5f0f3a3e-0c63-4c2f-9a57-1d6b0b9f2a11";
constexpr char kTransfer[] = "7d9f2a4c-1b2e-4c3d-8e4f-5a6b7c8d9e0f";

// Zero, negative and non-finite limits fall back to 15 seconds, and larger finite ones are cut to
// 60. Infinity has to be caught before the cap: it must give 15, whereas 120 gives 60. NaN needs
// its own check too, because every ordered comparison with it is false.
TEST(EditorHostConstruction, KeepsAStartUpLimitOfAtMostOneMinute) {
  struct Case {
    double given;
    double kept;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  for (Case c :
       {Case{0, 15}, Case{-1, 15}, Case{infinity, 15}, Case{-infinity, 15}, Case{std::nan(""), 15},
        Case{120, 60}, Case{60, 60}, Case{30, 30}, Case{0.5, 0.5}}) {
    EditorHostHarnessForTesting harness;
    harness.make(c.given);
    // Exact comparison of doubles is fine here, since all the kept values, 0.5 included, are
    // exactly representable.
    EXPECT_EQ(harness.state().initializationTimeout, c.kept) << c.given;
  }
}

// Construction reads the script but makes no web view; the factory count stays at 0 until a bind
// asks for one. The host also begins read-only, so nothing is editable before a session says so.
TEST(EditorHostConstruction, ReadsTheScriptAndStartsUnbound) {
  EditorHostHarnessForTesting harness;
  EditorHost& host = harness.make();
  EXPECT_EQ(harness.state().scriptText, EditorHostHarnessForTesting::kScript);
  EXPECT_FALSE(host.binding());
  EXPECT_TRUE(harness.state().readOnly);
  EXPECT_EQ(host.initializationStage(), "STARTING");
  EXPECT_EQ(host.web(), nullptr);
  EXPECT_EQ(harness.factory.madeCount(), 0);
}

TEST(EditorHostConstruction, SchedulesRecoveryDeadlinesOnTheMainLoopUntilCancelled) {
  EditorHostHarnessForTesting harness;
  harness.make();
  auto& schedule = harness.state().recoveryDeadlineScheduler;
  ASSERT_TRUE(schedule);
  int ran = 0;
  // The scheduler takes seconds and hands back a callable that cancels the deadline. 8.0 becomes
  // 8000 ms: at 7999 nothing has run, and one more millisecond runs it.
  auto cancel = schedule(8.0, [&] { ++ran; });
  harness.executor.advance(std::chrono::milliseconds(7999));
  EXPECT_EQ(ran, 0);
  harness.executor.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(ran, 1);
  auto cancelled = schedule(8.0, [&] { ++ran; });
  harness.executor.advance(std::chrono::seconds(1));
  cancelled();
  // Takes the clock to 11 seconds after the second scheduling, well past its 8, so an unchanged
  // count can come only from the cancellation.
  harness.executor.advance(std::chrono::seconds(10));
  EXPECT_EQ(ran, 1);
  cancel();  // after it ran: nothing
}

TEST(EditorHostConstruction, FailsWithoutItsScript) {
  EditorHostHarnessForTesting harness;
  // Must happen before make(), which reads the script while constructing the host. The throw
  // leaves the harness without a host, not with a half-built one.
  std::filesystem::remove(harness.resources.path() / "editor.js");
  EXPECT_ANY_THROW(harness.make());
  EXPECT_FALSE(harness.host);
}

// --- the web view of a session ---

class EditorHostTest : public ::testing::Test {
 protected:
  // Each test starts with a constructed but unbound host that has the harness's default start-up
  // limit; tests that need another limit make a harness of their own.
  EditorHostTest() { harness_.make(); }

  EditorHost& host() { return *harness_.host; }
  EditorHostState& state() { return harness_.state(); }
  // Gives the view of the current session. A new bind lets the previous view go, so a pointer kept
  // across a bind may be compared but must not be used.
  FakeWebView* view() { return harness_.view(); }
  FakeEditorHostViews& views() { return *harness_.views; }
  // Collects the ERROR frames the host has sent to the page, which lets tests check that a failure
  // is reported once and not repeated.
  std::vector<json> errors() const { return harness_.sent("ERROR"); }
  // The start-up failure label carries the confirmation code inside its text, so label and
  // recorded code have to agree.
  static std::string startupText(const std::string& code) {
    return "本文を読み込めませんでした。（確認コード: " + code + "）";
  }

  EditorHostHarnessForTesting harness_;
};

TEST_F(EditorHostTest, GivesEverySessionANewWebViewWithThePrivateWorldAndScript) {
  host().bind(EditorHostHarnessForTesting::note(), false, false);
  FakeWebView* first = view();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->contentWorldName(), "NorvaleJPEditor");
  EXPECT_EQ(first->configuration().compositing, WebViewCompositing::withoutGPU);
  // The page's bridge, at document end; the document modality adds its own
  // hook beside it.
  int bridges = 0;
  for (const auto& script : first->userScripts()) {
    // Other user scripts may be installed as well, so the bridge is picked out by its source text
    // and then counted.
    if (script.source != EditorHostHarnessForTesting::kScript) continue;
    ++bridges;
    EXPECT_EQ(script.time, UserScriptInjectionTime::documentEnd);
  }
  EXPECT_EQ(bridges, 1);
  EXPECT_EQ(first->messageHandlerNames(), std::vector<std::string>{"editor"});
  ASSERT_EQ(first->configuration().schemes.size(), 1u);
  const auto& scheme = first->configuration().schemes[0];
  EXPECT_EQ(scheme.scheme, "norvale-jp-editor");
  EXPECT_TRUE(scheme.handler({"norvale-jp-editor://bundle/index.html"}));
  // The script reaches the page by injection, so the scheme handler has no answer for its URL even
  // though it serves index.html.
  EXPECT_FALSE(scheme.handler({"norvale-jp-editor://bundle/editor.js"}));
  EXPECT_EQ(first->loadedURLs(), std::vector<std::string>{"norvale-jp-editor://bundle/index.html"});
  EXPECT_EQ(views().placed, std::vector<WebView*>{first});

  // Binding again needs no explicit teardown. The host replaces the view itself: two have been
  // made by now, one is alive, and the placed list holds the second alone.
  host().bind(EditorHostHarnessForTesting::note(4, 2), false, false);
  FakeWebView* second = view();
  EXPECT_NE(second, first);
  EXPECT_EQ(harness_.factory.madeCount(), 2);
  EXPECT_EQ(harness_.factory.liveViews().size(), 1u) << "the old web view is let go";
  EXPECT_EQ(views().placed, std::vector<WebView*>{second});
  EXPECT_EQ(second->loadedURLs(),
            std::vector<std::string>{"norvale-jp-editor://bundle/index.html"});
}

TEST_F(EditorHostTest, AllowsExactlyOneMainFrameLoadOfTheEditorPage) {
  // This session stays waiting for its first load while the refused cases below run on hosts of
  // their own.
  host().bind(EditorHostHarnessForTesting::note(), false, false);
  struct Case {
    const char* url;
    NavigationFrame frame;
  };
  // Asked before anything loaded: only the page itself in the main frame.
  for (Case c : {Case{"norvale-jp-editor://bundle/index.html?x", NavigationFrame::main},
                 Case{"norvale-jp-editor://bundle/index.html", NavigationFrame::sub},
                 Case{"norvale-jp-editor://bundle/index.html", NavigationFrame::unknown},
                 Case{"https://example.com/", NavigationFrame::main}}) {
    // A refusal stops the session, so each case gets a fresh host; on a shared one, later refusals
    // could come from the stop and not from the URL.
    EditorHostHarnessForTesting harness;
    harness.make();
    harness.host->bind(EditorHostHarnessForTesting::note(), false, false);
    EXPECT_EQ(harness.view()->requestNavigationForTesting({c.url, c.frame}),
              NavigationDecision::refuse)
        << c.url;
    EXPECT_EQ(harness.host->initializationFailureCode(), "EDITOR.STARTING.NAVIGATION_REJECTED")
        << c.url;
    EXPECT_TRUE(harness.host->stopped());
  }
  EXPECT_EQ(view()->requestNavigationForTesting({EditorHost::kPageURL, NavigationFrame::main}),
            NavigationDecision::allow);
  // Commit and finish together move the stage on to NAVIGATION_FINISHED, which is why the second
  // request below fails under that stage and not under STARTING.
  view()->commitLoadForTesting(EditorHost::kPageURL);
  view()->finishLoadForTesting();
  // Not even the page itself a second time.
  EXPECT_EQ(view()->requestNavigationForTesting({EditorHost::kPageURL, NavigationFrame::main}),
            NavigationDecision::refuse);
  EXPECT_EQ(host().initializationFailureCode(), "EDITOR.NAVIGATION_FINISHED.NAVIGATION_REJECTED");
}

TEST_F(EditorHostTest, ANavigationAfterTheFirstSnapshotRevokesTheSessionWithoutRetry) {
  // With a retry callback present, the hidden retry button checked below shows that retry is
  // withheld on purpose, not for lack of a callback.
  host().onRetry = [] {};
  harness_.open();
  ASSERT_EQ(host().initializationStage(), "APPLIED");
  int revoked = 0;
  host().callbacks().onRevoked = [&] { ++revoked; };
  EXPECT_EQ(view()->requestNavigationForTesting({"https://example.com/", NavigationFrame::unknown}),
            NavigationDecision::refuse);
  EXPECT_EQ(revoked, 1);
  EXPECT_FALSE(host().binding());
  const std::string code = "EDITOR.APPLIED.NAVIGATION_REJECTED";
  const std::string text =
      "予期しない画面移動を停止しました。本文を開き直してください。（確認コード: " + code + "）";
  // Although the snapshot is already applied, this revocation records a failure code. A lost web
  // process at the same stage revokes without one.
  EXPECT_EQ(host().initializationFailureCode(), code);
  EXPECT_EQ(views().failureLabel, text);
  EXPECT_FALSE(views().failureLabelHidden);
  EXPECT_FALSE(views().coverHidden);
  EXPECT_TRUE(views().retryHidden);
  EXPECT_FALSE(views().rootHidden);
  ASSERT_FALSE(harness_.statuses.empty());
  EXPECT_EQ(harness_.statuses.back(), text);
  // The page is told too, through a single REVOKE frame that gives the reason.
  auto revokes = harness_.sent("REVOKE");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0]["payload"], json({{"reason", "NAVIGATED"}}));
  // Stopped now: further requests are refused without another revocation.
  EXPECT_EQ(view()->requestNavigationForTesting({"https://example.com/", NavigationFrame::main}),
            NavigationDecision::refuse);
  EXPECT_EQ(revoked, 1);
}

TEST_F(EditorHostTest, ACommitOfAnotherURLFailsTheStartUp) {
  host().bind(EditorHostHarnessForTesting::note(), false, false);
  // A differing fragment is enough to reject the commit. The load hasn't finished yet, so the code
  // still names STARTING.
  view()->commitLoadForTesting("norvale-jp-editor://bundle/index.html#x");
  EXPECT_EQ(host().initializationFailureCode(), "EDITOR.STARTING.COMMIT_REJECTED");
}

TEST_F(EditorHostTest, BootstrapsTheLoadedPageWithItsBinding) {
  int cursorReady = 0;
  // The check inside the callback is about order: at that moment no bootstrap call may be among
  // the page calls. Looking afterwards couldn't tell which came first.
  host().callbacks().onCursorDocumentReady = [&] {
    ++cursorReady;
    EXPECT_FALSE(harness_.callWith(EditorHostHarnessForTesting::kBootstrapBody))
        << "the cursor hears of the page before the bootstrap call";
  };
  // The read-only flag and the note's kind are given values other than the defaults, so finding
  // them in the bootstrap arguments proves they were passed through.
  harness_.bindAndLoad(EditorHostHarnessForTesting::note(3, 2, "ENHANCED"), true);
  EXPECT_EQ(cursorReady, 1);
  EXPECT_EQ(host().initializationStage(), "NAVIGATION_FINISHED");
  // callWith yields an index into the view's pending page calls, or nothing, so it has to be
  // asserted before it is dereferenced.
  auto index = harness_.callWith(EditorHostHarnessForTesting::kBootstrapBody);
  ASSERT_TRUE(index);
  const Binding& binding = *host().binding();
  const json& arguments = view()->pendingPageCalls()[*index].call.arguments;
  EXPECT_EQ(arguments, json({{"binding",
                              {{"session_id", binding.sessionID()},
                               {"document_handle", binding.handle()},
                               {"nonce", binding.nonce()},
                               {"readonly", true},
                               {"kind", "ENHANCED"}}},
                             {"revealSummary", false}}));

  // A finished load is taken once.
  view()->finishLoadForTesting();
  EXPECT_EQ(cursorReady, 1);
}

TEST_F(EditorHostTest, ANoteWithoutKindBootstrapsAsRaw) {
  json note = EditorHostHarnessForTesting::note();
  // The kind is optional in a note; without it the page must still receive a definite value, RAW.
  note.erase("kind");
  harness_.bindAndLoad(note);
  auto index = harness_.callWith(EditorHostHarnessForTesting::kBootstrapBody);
  ASSERT_TRUE(index);
  EXPECT_EQ(view()->pendingPageCalls()[*index].call.arguments["binding"]["kind"], "RAW");
}

TEST_F(EditorHostTest, AFailedBootstrapFailsOnlyItsOwnSession) {
  harness_.bindAndLoad();
  auto index = harness_.callWith(EditorHostHarnessForTesting::kBootstrapBody);
  ASSERT_TRUE(index);
  view()->failPageCallForTesting(*index, "norvaleBootstrap is not a function");
  EXPECT_EQ(host().initializationFailureCode(), "EDITOR.NAVIGATION_FINISHED.BOOTSTRAP_FAILED");
  EXPECT_EQ(views().failureLabel, startupText("EDITOR.NAVIGATION_FINISHED.BOOTSTRAP_FAILED"));
}

TEST_F(EditorHostTest, ABootstrapFailureReportedAfterTheSessionChangedIsIgnored) {
  harness_.bindAndLoad();
  auto index = harness_.callWith(EditorHostHarnessForTesting::kBootstrapBody);
  ASSERT_TRUE(index);
  // Swaps the binding alone. A real bind would also drop the view and its pending call, and the
  // late answer could never arrive; this way it does, and has to be recognised as belonging to
  // another session.
  state().binding = Binding();  // another session by the time the answer comes
  view()->failPageCallForTesting(*index, "norvaleBootstrap is not a function");
  EXPECT_FALSE(host().initializationFailureCode());
  EXPECT_FALSE(host().stopped());
}

// A single deadline runs from the bind, and reaching a later stage doesn't extend it. With a limit
// of 20 seconds, the cases that stop short of an applied snapshot all fail at exactly 20000 ms and
// differ just in the stage named.
TEST_F(EditorHostTest, TheStartUpLimitNamesTheStageItReached) {
  struct Case {
    int reached;  // 0 nothing loaded, 1 page loaded, 2 READY posted, 3 snapshot applied
    const char* code;
  };
  for (Case c : {Case{0, "EDITOR.STARTING.TIMEOUT"}, Case{1, "EDITOR.NAVIGATION_FINISHED.TIMEOUT"},
                 Case{2, "EDITOR.READY.TIMEOUT"}, Case{3, nullptr}}) {
    EditorHostHarnessForTesting harness;
    harness.make(20);
    if (c.reached == 0) harness.host->bind(EditorHostHarnessForTesting::note(), false, false);
    if (c.reached >= 1) harness.bindAndLoad();
    if (c.reached >= 2) harness.postReady();
    // Applying the first snapshot ends the start-up, so the deadline then passes without effect.
    if (c.reached >= 3) harness.applyLastSnapshot();
    harness.executor.advance(std::chrono::milliseconds(19999));
    EXPECT_FALSE(harness.host->initializationFailureCode()) << c.reached;
    harness.executor.advance(std::chrono::milliseconds(1));
    if (c.code) {
      EXPECT_EQ(harness.host->initializationFailureCode(), c.code);
      EXPECT_TRUE(harness.host->stopped());
    } else {
      EXPECT_FALSE(harness.host->initializationFailureCode());
      EXPECT_FALSE(harness.host->stopped());
    }
  }
}

TEST_F(EditorHostTest, AnOlderSessionsTimerAndBootstrapDoNothing) {
  harness_.bindAndLoad();
  auto index = harness_.callWith(EditorHostHarnessForTesting::kBootstrapBody);
  ASSERT_TRUE(index);
  FakeWebView* old = view();
  // The first session's deadline is at 15 seconds. Binding again at 10 puts the second one at 25.
  harness_.executor.advance(std::chrono::seconds(10));
  host().bind(EditorHostHarnessForTesting::note(), false, false);
  // The old view is gone with its pending calls; the old timer's deadline
  // passes without effect.
  EXPECT_NE(view(), old);
  // Now at 16 seconds, past the old deadline but not the new one. The 9 seconds that follow reach
  // 25, where the second session's own limit strikes.
  harness_.executor.advance(std::chrono::seconds(6));
  EXPECT_FALSE(host().initializationFailureCode());
  harness_.executor.advance(std::chrono::seconds(9));
  EXPECT_EQ(host().initializationFailureCode(), "EDITOR.STARTING.TIMEOUT");
}

TEST_F(EditorHostTest, AStartUpFailureStopsTheSessionAndOffersRetry) {
  int retries = 0;
  host().onRetry = [&] { ++retries; };
  harness_.bindAndLoad();
  // A failed load of a mere style sheet, after the page itself has finished loading, still counts
  // as a start-up failure.
  view()->failLoadForTesting({"norvale-jp-editor://bundle/editor.css", "gone"});
  const std::string code = "EDITOR.NAVIGATION_FINISHED.NAVIGATION_FAILED";
  EXPECT_EQ(host().initializationFailureCode(), code);
  EXPECT_TRUE(host().stopped());
  EXPECT_TRUE(state().readOnly);
  EXPECT_GE(view()->stopLoadingCount(), 1);
  auto sentErrors = errors();
  ASSERT_EQ(sentErrors.size(), 1u);
  // The page gets the general BAD_FRAME code with a reset demand; the detailed code stays on the
  // host's side.
  EXPECT_EQ(sentErrors[0]["payload"], json({{"code", "BAD_FRAME"}, {"reset_required", true}}));
  EXPECT_FALSE(views().coverHidden);
  EXPECT_EQ(views().failureLabel, startupText(code));
  EXPECT_FALSE(views().failureLabelHidden);
  EXPECT_FALSE(views().retryHidden);
  EXPECT_TRUE(views().retryEnabled);
  EXPECT_FALSE(views().rootHidden);
  views().pressRetryForTesting();
  EXPECT_EQ(retries, 1);

  // A stopped session fails no further.
  view()->terminateWebProcessForTesting();
  EXPECT_EQ(host().initializationFailureCode(), code);
  EXPECT_EQ(errors().size(), 1u);
}

TEST_F(EditorHostTest, TheRetryButtonIsDisabledWithoutARetryCallback) {
  host().bind(EditorHostHarnessForTesting::note(), false, false);
  view()->terminateWebProcessForTesting();
  EXPECT_EQ(host().initializationFailureCode(), "EDITOR.STARTING.PROCESS_TERMINATED");
  // The button is shown even so; a missing callback disables it without hiding it.
  EXPECT_FALSE(views().retryHidden);
  EXPECT_FALSE(views().retryEnabled);
}

TEST_F(EditorHostTest, ALostContentProcessAfterTheFirstSnapshotRevokes) {
  harness_.open();
  int revoked = 0;
  host().callbacks().onRevoked = [&] { ++revoked; };
  view()->terminateWebProcessForTesting();
  EXPECT_EQ(revoked, 1);
  EXPECT_FALSE(host().binding());
  // This loss counts as the end of a running session, not as a failed start-up, so the user hears
  // of it through the status text and no code is recorded.
  EXPECT_FALSE(host().initializationFailureCode());
  ASSERT_FALSE(harness_.statuses.empty());
  EXPECT_EQ(harness_.statuses.back(), "エディターが終了しました。未保存原稿は復元できません。");
}

TEST_F(EditorHostTest, AProtocolFailureAfterTheFirstSnapshotKeepsTheBindingAndStopsTheSession) {
  harness_.open();
  // A copy, not a reference, so that the later comparison doesn't depend on what the failure does
  // to the host's own binding.
  const Binding binding = *host().binding();
  host().fail();
  EXPECT_TRUE(host().stopped());
  ASSERT_TRUE(host().binding());
  EXPECT_EQ(*host().binding(), binding);
  EXPECT_FALSE(host().initializationFailureCode());
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(harness_.statuses.back(), "接続検証に失敗・原稿保持");
  // Frames are ignored from now on, without acknowledgement.
  auto acks = harness_.acks().size();
  // The post still succeeds, so the frame is dropped quietly and not treated as a further failure.
  // The unchanged acknowledgement count is what shows that it wasn't handled.
  EXPECT_TRUE(harness_.postNext("SELECTION", {{"local_revision", 1},
                                              {"anchor", {{"block_id", kBlock}, {"offset", 0}}},
                                              {"focus", {{"block_id", kBlock}, {"offset", 0}}}}));
  EXPECT_EQ(harness_.acks().size(), acks);
}

TEST_F(EditorHostTest, AProtocolFailureBeforeTheFirstSnapshotFailsTheStartUp) {
  harness_.bindAndLoad();
  harness_.postReady();
  // The same call that keeps the binding of an applied note is a start-up failure here, because
  // READY has been posted but no snapshot applied.
  host().fail();
  EXPECT_EQ(host().initializationFailureCode(), "EDITOR.READY.BRIDGE_FAILED");
}

TEST_F(EditorHostTest, AStalledEditTransferEndsInOneProtocolFailure) {
  harness_.open();
  // Announces two chunks and sends neither. The transfer then has 10 seconds from its beginning
  // before the host gives it up.
  ASSERT_TRUE(harness_.postNext("EDIT_BEGIN", {{"transfer_id", kTransfer},
                                               {"bytes", 10},
                                               {"sha256", std::string(64, 'a')},
                                               {"chunks", 2}}));
  harness_.executor.advance(std::chrono::milliseconds(9999));
  EXPECT_FALSE(host().stopped());
  harness_.executor.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(host().stopped());
  EXPECT_FALSE(state().transfer);
  EXPECT_EQ(errors().size(), 1u);
  auto statuses = harness_.statuses.size();
  // Further waiting shows that the expired timer doesn't fire again and report the same failure
  // twice.
  harness_.executor.advance(std::chrono::seconds(30));
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(harness_.statuses.size(), statuses);
}

TEST_F(EditorHostTest, AProtocolFailureDisarmsTheTimerOfAnUnfinishedTransfer) {
  harness_.open();
  ASSERT_TRUE(harness_.postNext("EDIT_BEGIN", {{"transfer_id", kTransfer},
                                               {"bytes", 10},
                                               {"sha256", std::string(64, 'a')},
                                               {"chunks", 2}}));
  host().fail();
  ASSERT_EQ(errors().size(), 1u);
  auto statuses = harness_.statuses.size();
  // The abandoned transfer's timer would have been due at 10 seconds. Had the failure left it
  // armed, a second ERROR frame or status would appear by now.
  harness_.executor.advance(std::chrono::seconds(11));
  EXPECT_EQ(errors().size(), 1u) << "the page is told once";
  EXPECT_EQ(harness_.statuses.size(), statuses) << "the user is told once";
}

TEST_F(EditorHostTest, AProtocolFailureDuringARemoteUpdateGivesItUpAndKeepsTheSession) {
  harness_.open();
  // A remote copy is on its way to the page.
  state().outstandingSnapshot =
      EditorHostState::OutstandingSnapshot{kTransfer, 4, 2, "REMOTE", std::nullopt, std::nullopt};
  state().outstandingDocument = EditorHostHarnessForTesting::note(4, 2);
  host().fail();
  // Unlike a failure with no update under way, this one leaves the session running and marks the
  // remote failure as terminal. That mark goes with the second fail() below having no effect.
  EXPECT_FALSE(host().stopped());
  EXPECT_TRUE(host().binding());
  EXPECT_TRUE(host().remoteFailureTerminal());
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(
      harness_.statuses.back(),
      "本文との通信の検証に失敗しました。原稿を保持し、編集を停止しています。"
      "現在の原稿を確認してから、本文を明示的に開き直してください。（確認コード: BAD_FRAME）");
  auto statuses = harness_.statuses.size();
  host().fail();
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(harness_.statuses.size(), statuses);
}

TEST_F(EditorHostTest, InitializationFailedAfterTheFirstSnapshotOnlyResetsTheHistory) {
  harness_.open();
  // Gives the history an entry to lose, so that its empty state afterwards speaks for the reset.
  state().historyState.accept(0, true, false, std::nullopt, 0);
  host().initializationFailed("TIMEOUT");
  EXPECT_FALSE(state().historyState.revision());
  EXPECT_FALSE(state().historyState.canUndo());
  EXPECT_FALSE(host().stopped());
  EXPECT_FALSE(host().initializationFailureCode());
  EXPECT_TRUE(errors().empty());
}

TEST_F(EditorHostTest, TheInitialAdmissionHoldsOnlyWhileTheAppliedNoteIsUntouched) {
  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> change;
    bool admitted;
  };
  const Case cases[] = {
      {"untouched", [](EditorHostState&) {}, true},
      {"typed since applied", [](EditorHostState& s) { s.draftState.observe(1); }, false},
      {"composition open", [](EditorHostState& s) { s.composition = "c"; }, false},
      {"chat undo pending", [](EditorHostState& s) { s.pendingChatUndo = "op"; }, false},
      {"save in flight", [](EditorHostState& s) { s.saveBusy = true; }, false},
      {"failure recorded", [](EditorHostState& s) { s.initializationFailureCode = "X"; }, false},
      {"stopped", [](EditorHostState& s) { s.stopped = true; }, false},
      {"no revision recorded", [](EditorHostState& s) { s.initialAdmissionRevision.reset(); },
       false},
  };
  for (const Case& c : cases) {
    // The changes stay in the state, so each case needs its own host to show that one condition
    // alone refuses the admission.
    EditorHostHarnessForTesting harness;
    harness.make();
    harness.open();
    auto& state = harness.state();
    // The snapshot was applied at revision 0. That is the baseline: observing revision 1 in the
    // draft counts as typing and refuses the admission.
    ASSERT_EQ(state.initialAdmissionRevision, 0) << c.name;
    // Optional, so that a waiter who is never answered can't pass for one answered with false.
    std::optional<bool> result;
    state.initialAdmissionWaiter = EditorHostState::InitialAdmissionWaiter{
        harness.host->binding()->sessionID(), [] { return true; },
        [&](bool value) { result = value; }};
    c.change(state);
    // Answers before returning and clears the waiter whatever the answer, so a refusal isn't kept
    // for a later try.
    harness.host->finishInitialAdmission();
    EXPECT_EQ(result, c.admitted) << c.name;
    EXPECT_FALSE(state.initialAdmissionWaiter) << c.name;
  }
}

TEST_F(EditorHostTest, TheInitialAdmissionAsksTheCallerAndTheSession) {
  harness_.open();
  std::vector<bool> results;
  // Finishing uses up the waiter, so a new one is parked for each question. The flag is captured
  // by value because the predicate outlives this call.
  auto park = [&](std::string session, bool current) {
    state().initialAdmissionWaiter =
        EditorHostState::InitialAdmissionWaiter{std::move(session), [current] { return current; },
                                                [&](bool value) { results.push_back(value); }};
  };
  // Three combinations follow: right session but a caller no longer interested, interested caller
  // but another session, and both right. Just the last is admitted.
  park(host().binding()->sessionID(), false);
  host().finishInitialAdmission();
  park("00000000-0000-4000-8000-000000000000", true);
  host().finishInitialAdmission();
  park(host().binding()->sessionID(), true);
  host().finishInitialAdmission();
  EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
  host().finishInitialAdmission();
  EXPECT_EQ(results.size(), 3u) << "nothing parked, nothing completed";
}

TEST_F(EditorHostTest, AReadOnlyNoteIsReadyForNavigationOnlyWhenSettled) {
  harness_.open(EditorHostHarnessForTesting::note(), true);
  EXPECT_TRUE(host().readOnlyReadyForNavigation());
  // Each obstacle is removed before the next is set, so each of the three is shown to block
  // navigation by itself.
  state().settingsObscured = true;
  EXPECT_FALSE(host().readOnlyReadyForNavigation());
  state().settingsObscured = false;
  state().pendingRemote = EditorHostHarnessForTesting::note(5, 2);
  EXPECT_FALSE(host().readOnlyReadyForNavigation());
  state().pendingRemote.reset();
  state().pendingChatUndo = "op";
  EXPECT_FALSE(host().readOnlyReadyForNavigation());

  // Opened with nothing pending, so the refusal comes from the note being writable.
  EditorHostHarnessForTesting writable;
  writable.make();
  writable.open();
  EXPECT_FALSE(writable.host->readOnlyReadyForNavigation());
}

TEST_F(EditorHostTest, NamesItsWebViewOnlyWhileItShowsALiveSession) {
  EXPECT_FALSE(host().liveWebIdentity());
  harness_.bindAndLoad();
  auto identity = host().liveWebIdentity();
  ASSERT_TRUE(identity);
  // A hidden ancestor withdraws the identity without ending the session; showing it again is
  // enough to get it back, with no new bind.
  views().ancestorHidden = true;
  EXPECT_FALSE(host().liveWebIdentity());
  views().ancestorHidden = false;
  harness_.bindAndLoad();
  ASSERT_TRUE(host().liveWebIdentity());
  EXPECT_NE(*host().liveWebIdentity(), *identity) << "every web view has its own identity";
  // No snapshot has been applied, so this is a start-up failure that stops the session, and a
  // stopped session has no live identity.
  host().fail();
  EXPECT_FALSE(host().liveWebIdentity());
}

TEST(EditorHostGenuineBool, TakesOnlyJSONBooleans) {
  const json yes = true, no = false, one = 1, zero = 0, text = "true", null = nullptr;
  EXPECT_EQ(EditorHost::genuineBool(&yes), true);
  EXPECT_EQ(EditorHost::genuineBool(&no), false);
  // No conversion by truthiness takes place: the number 1 and the string "true" are turned down
  // just like JSON null.
  for (const json* value : {&one, &zero, &text, &null})
    EXPECT_FALSE(EditorHost::genuineBool(value));
  // A null pointer means there is no value at all, unlike a pointer to JSON null, and must be
  // accepted without being dereferenced.
  EXPECT_FALSE(EditorHost::genuineBool(nullptr));
}

}  // namespace
}  // namespace norvale
