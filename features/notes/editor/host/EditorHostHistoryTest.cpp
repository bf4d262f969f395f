/*
 * Drives the host's undo and redo against a fake page, with virtual time in place of a real clock.
 * The fixture's tests start from a session written straight into the host's state with a history
 * report at revision 7, change something, and then look at the frames sent, the pending request,
 * the status texts and the timers. One of them covers the input projection instead, where two
 * overlapping inspections must not deliver out of order. The last test opens its session through
 * the frame protocol, so that the page's own HISTORY_STATE frames offer the undo and settle it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/FakeEditorWindowSystem.h"
#include "platform/web/WebViewConfiguration.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Written out again because the host's constant sits in an unnamed namespace of its source file.
// The two texts must stay identical, as the tests compare whole status strings.
constexpr char kHistoryLost[] = "編集履歴の状態を確認できません。入力内容は保持しています。";

// start can be called again within a test to get a new host. The harness, its owner's list of
// statuses and the window system persist across that, so a test that loops has to put back what it
// changed there.
class EditorHostHistoryTest : public ::testing::Test {
 public:
  void SetUp() override { start(); }

  // A new host with a session as the start-up leaves it once the page
  // applied its first document, set straight in the host's state, its web
  // view focused in the key window, and a history report at revision 7
  // offering undo and redo.
  void start() {
    // make reads the window system through environment(), so it has to be assigned first.
    h.windowSystem = informed ? window : nullptr;
    h.make();
    h.views->ancestorHidden = false;
    // make has just replaced the host, so a state reference obtained before start no longer refers
    // to anything.
    auto& s = h.state();
    WebViewConfiguration configuration;
    configuration.contentWorldName = EditorHost::kWorld;
    s.web = h.factory.makeWebView(std::move(configuration));
    s.webCreated = true;
    s.binding.emplace();
    // Dereferences the binding emplaced on the line above, so these two lines cannot change
    // places.
    s.validator.emplace(*s.binding, h.executor.clock());
    s.note = json{{"kind", "RAW"}, {"revision", 3}, {"order_version", 2}};
    s.readOnly = false;
    s.loaded = true;
    s.ready = true;
    s.applied = true;
    s.initializationStage = InitializationStage::applied;
    s.presentationRequestedVisible = true;
    // The observed revision and the reported one are both 7, which is what makes the report
    // current and both actions available.
    s.draftState.observe(7);
    s.historyState.accept(7, true, true, std::nullopt, 0);
  }

  std::vector<json> actions() const { return h.sent("HISTORY_ACTION"); }

  EditorHostHarnessForTesting h;
  // The window system each start gives the host, unless not `informed`.
  std::shared_ptr<FakeEditorWindowSystem> window = std::make_shared<FakeEditorWindowSystem>();
  // Read by start alone: changing it has no effect on a host that is already made.
  bool informed = true;
};

TEST_F(EditorHostHistoryTest, AsksThePageWithTheRevisionTheRequestAppliesTo) {
  ASSERT_TRUE(h.host->performHistory(EditorHistoryAction::undo));
  auto& s = h.state();
  const std::vector<json> sent = actions();
  ASSERT_EQ(sent.size(), 1u);
  const json& payload = sent[0]["payload"];
  EXPECT_EQ(payload["action"], "UNDO");
  EXPECT_EQ(payload["expected_local_revision"], 7);
  EXPECT_TRUE(crypto::UUID::isCanonical(payload["request_id"].get<std::string>()));
  // The id in the frame has to be the one held as pending, since the page's answer and the
  // watchdog both find the request by it.
  EXPECT_EQ(s.historyState.pendingRequestID(), payload["request_id"].get<std::string>());

  // One request at a time.
  EXPECT_FALSE(h.host->performHistory(EditorHistoryAction::redo));
  EXPECT_FALSE(h.host->canRedoHistory());

  // The first host still has its undo pending and would refuse a redo. The new host has its own
  // web view, so the first action found now is its own. The reference s must not be used from here
  // on.
  start();
  ASSERT_TRUE(h.host->performHistory(EditorHistoryAction::redo));
  EXPECT_EQ(actions()[0]["payload"]["action"], "REDO");
}

TEST_F(EditorHostHistoryTest, RefusesWhenThePageOrTheEditorCannotTakeItNow) {
  using Setup = std::function<void(EditorHostHistoryTest&, EditorHostState&)>;
  // Each row spoils one condition of a start that would otherwise accept the undo, so a refusal
  // can be traced to that condition.
  const struct {
    const char* name;
    Setup setup;
  } cases[] = {
      {"the page reported an older revision than its latest",
       [](auto&, EditorHostState& s) { s.draftState.observe(8); }},
      {"undo not offered",
       [](auto&, EditorHostState& s) { s.historyState.accept(7, false, true, std::nullopt, 0); }},
      {"no report since the last document",
       [](auto&, EditorHostState& s) { s.historyState.reset(); }},
      {"read-only note", [](auto&, EditorHostState& s) { s.readOnly = true; }},
      {"composition open", [](auto&, EditorHostState& s) { s.composition = "c"; }},
      {"snapshot outstanding",
       [](auto&, EditorHostState& s) {
         s.outstandingSnapshot = EditorHostState::OutstandingSnapshot{"t", 3, 2, "REMOTE", {}, {}};
       }},
      {"terminal remote failure",
       [](auto&, EditorHostState& s) {
         s.remoteFailureTerminal = EditorHostState::RemoteFailureTerminal{};
       }},
      {"not ready", [](auto&, EditorHostState& s) { s.ready = false; }},
      {"stopped", [](auto&, EditorHostState& s) { s.stopped = true; }},
      {"settings cover the editor", [](auto&, EditorHostState& s) { s.settingsObscured = true; }},
      {"a sheet holds the page", [](auto&, EditorHostState& s) { s.modalInputInhibited = true; }},
      {"pane not shown", [](auto&, EditorHostState& s) { s.presentationRequestedVisible = false; }},
      {"pane hidden through an ancestor",
       [](auto& t, EditorHostState&) { t.h.views->ancestorHidden = true; }},
      {"keyboard focus elsewhere", [](auto& t, EditorHostState&) { t.window->focused = false; }},
      {"no focus information",
       [](auto& t, EditorHostState&) {
         // Needs a second start, because the window system is handed over when the host is made.
         t.informed = false;
         t.start();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Some rows change the fixture's window or flag rather than the host's state, so both are put
    // back before the next host is made.
    window->focused = true;
    informed = true;
    start();
    // The state is fetched after start. The row that starts again inside its setup ends this
    // reference, and therefore leaves the parameter unused.
    c.setup(*this, h.state());
    EXPECT_FALSE(h.host->performHistory(EditorHistoryAction::undo));
    // A refusal must leave nothing behind: no frame, no pending id that would block the next
    // request, and no timer.
    EXPECT_TRUE(actions().empty());
    EXPECT_FALSE(h.state().historyState.pendingRequestID());
    EXPECT_EQ(h.executor.pendingTimerCount(), 0u);
  }
}

TEST_F(EditorHostHistoryTest, AnUnansweredRequestMakesBothActionsUnavailableAfterFiveSeconds) {
  auto& s = h.state();
  ASSERT_TRUE(h.host->performHistory(EditorHistoryAction::undo));
  // One millisecond short of the limit. The next step reaches exactly 5000 ms, so the watchdog has
  // to fire at the limit and not after it.
  h.executor.advance(4999ms);
  EXPECT_TRUE(h.statuses.empty());
  EXPECT_TRUE(s.historyState.pendingRequestID());

  h.executor.advance(1ms);
  EXPECT_EQ(h.statuses, std::vector<std::string>{kHistoryLost});
  EXPECT_FALSE(s.historyState.pendingRequestID());
  // Giving up the request withdraws both offers, not just the undo that was asked for, because the
  // host no longer knows where the page's history stands.
  EXPECT_FALSE(s.historyState.canUndo());
  EXPECT_FALSE(s.historyState.canRedo());
  EXPECT_FALSE(s.historyTimeout.isRunning());
  EXPECT_FALSE(h.host->performHistory(EditorHistoryAction::undo));

  // A late report of the page's current revision makes them available again.
  s.historyState.accept(7, true, false, std::nullopt, s.draftState.latestRevision());
  // The report just accepted is for revision 7, still the latest one observed, so the undo is
  // possible again. The status count stays at 1.
  EXPECT_TRUE(h.host->performHistory(EditorHistoryAction::undo));
  EXPECT_EQ(h.statuses.size(), 1u);
}

TEST_F(EditorHostHistoryTest, TheWatchdogLeavesAnAnsweredOrSupersededRequestAlone) {
  // The first two rows leave the timer running, so it does fire and must recognise by the request
  // id or the session id that it no longer applies. The third cancels it through resetHistory.
  const struct {
    const char* name;
    std::function<void(EditorHostHistoryTest&)> meanwhile;
  } cases[] = {
      {"the page answered",
       [](EditorHostHistoryTest& t) {
         auto& s = t.h.state();
         s.historyState.accept(8, true, true, *s.historyState.pendingRequestID(), 7);
       }},
      {"the session ended", [](EditorHostHistoryTest& t) { t.h.state().binding.emplace(); }},
      {"a new document reset the history",
       [](EditorHostHistoryTest& t) { t.h.host->resetHistory(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    // The statuses belong to the harness's owner and outlive start, so a text from one row would
    // otherwise count in the next.
    h.statuses.clear();
    ASSERT_TRUE(h.host->performHistory(EditorHistoryAction::redo));
    c.meanwhile(*this);
    h.executor.advance(6s);
    EXPECT_TRUE(h.statuses.empty());
  }
}

TEST_F(EditorHostHistoryTest, ARequestThePageDidNotReceiveIsGivenUpAtOnce) {
  auto& s = h.state();
  ASSERT_TRUE(h.host->performHistory(EditorHistoryAction::undo));
  // A frame travels to the page as a page call, so failing that call plays a delivery that did not
  // arrive.
  const auto index = h.callWith(EditorHostHarnessForTesting::kReceiveBody);
  ASSERT_TRUE(index);
  h.view()->failPageCallForTesting(*index, "page gone");
  EXPECT_EQ(h.statuses, std::vector<std::string>{kHistoryLost});
  EXPECT_FALSE(s.historyState.pendingRequestID());
  EXPECT_FALSE(s.historyState.canUndo());
  // Losing a history request costs the history offers but does not end the session.
  EXPECT_FALSE(s.stopped);
  // The watchdog is cancelled along with the request; otherwise the six seconds below would bring
  // a second status.
  EXPECT_EQ(h.executor.pendingTimerCount(), 0u);
  h.executor.advance(6s);
  EXPECT_EQ(h.statuses.size(), 1u);
}

TEST_F(EditorHostHistoryTest, TheMenuActsOnlyForTheFocusedEditorInTheKeyWindow) {
  const WebView* web = h.host->web();
  EXPECT_TRUE(h.host->ownsHistoryMenuContext(web));
  EXPECT_FALSE(h.host->ownsHistoryMenuContext(nullptr));
  WebViewConfiguration configuration;
  // A second web view from the same factory shows that ownership depends on which view asks, not
  // on its being a web view at all.
  configuration.contentWorldName = "Other";
  const auto other = h.factory.makeWebView(std::move(configuration));
  EXPECT_FALSE(h.host->ownsHistoryMenuContext(other.get()));

  // It owns the menu before the page is ready, but performs nothing then.
  h.state().ready = false;
  EXPECT_TRUE(h.host->ownsHistoryMenuContext(web));
  EXPECT_FALSE(h.host->performMenuHistory(EditorHistoryAction::undo, web));
  EXPECT_FALSE(h.host->performMenuHistory(EditorHistoryAction::redo, web));
  h.state().ready = true;

  window->keyWindowActive = false;
  EXPECT_FALSE(h.host->ownsHistoryMenuContext(web));
  EXPECT_FALSE(h.host->performMenuHistory(EditorHistoryAction::undo, web));
  window->keyWindowActive = true;
  window->focused = false;
  EXPECT_FALSE(h.host->ownsHistoryMenuContext(web));
  window->focused = true;
  h.state().modalInputInhibited = true;
  EXPECT_FALSE(h.host->ownsHistoryMenuContext(web));
  h.state().modalInputInhibited = false;
  // Checked once for all the refusals above: none of them may have sent a frame.
  EXPECT_TRUE(actions().empty());

  EXPECT_TRUE(h.host->performMenuHistory(EditorHistoryAction::undo, web));
  // Refused although redo was offered, because the undo sent on the line before is still
  // unanswered.
  EXPECT_FALSE(h.host->performMenuHistory(EditorHistoryAction::redo, web));
  ASSERT_EQ(actions().size(), 1u);
  EXPECT_EQ(actions()[0]["payload"]["action"], "UNDO");
}

TEST_F(EditorHostHistoryTest, OnlyTheNewestInputProjectionReachesTheApplication) {
  constexpr char kInspect[] = "norvaleSummaryInput";
  h.owner->projections.clear();
  const std::vector<bool>& projected = h.owner->projections;
  // Looks the calls up again on each use, since answering one takes it out of the pending list and
  // positions noted earlier may no longer fit.
  const auto inspections = [&] {
    std::vector<std::size_t> indices;
    const auto& calls = h.view()->pendingPageCalls();
    for (std::size_t index = 0; index < calls.size(); ++index)
      if (calls[index].call.function == kInspect) indices.push_back(index);
    return indices;
  };
  const auto answer = [](bool meaningful) {
    return json{{"state", "READY"},
                {"local_revision", 7},
                {"revision", 3},
                {"order_version", 2},
                {"meaningful_text", meaningful}};
  };

  h.host->refreshInputProjection();
  h.host->refreshInputProjection();
  // The refreshes only spawn tasks; the page calls appear once the executor has run them. By then
  // the first token is already replaced, yet its inspection is still sent.
  h.executor.runUntilIdle();
  ASSERT_EQ(inspections().size(), 2u);
  const json& request = h.view()->pendingPageCalls()[inspections()[1]].call.arguments["request"];
  EXPECT_EQ(request["mode"], "INSPECT");
  EXPECT_TRUE(request["local_revision"].is_null());
  // The state holds the token of the newest refresh, so it has to match the later of the two
  // calls.
  EXPECT_EQ(request["operation"], h.state().inputInspection);
  EXPECT_TRUE(crypto::UUID::isCanonical(h.state().inputInspection));

  // The newer answer is delivered; the older one arriving later is not.
  h.view()->answerPageCallForTesting(inspections()[1], answer(true));
  h.executor.runUntilIdle();
  h.view()->answerPageCallForTesting(inspections()[0], answer(false));
  h.executor.runUntilIdle();
  EXPECT_EQ(projected, std::vector<bool>{true});

  // An answer of the wrong shape, and no answer at all, deliver nothing.
  h.host->refreshInputProjection();
  h.executor.runUntilIdle();
  ASSERT_EQ(inspections().size(), 1u);
  json wrong = answer(false);
  // A number where a boolean belongs: the answer has to be discarded, not converted to false.
  wrong["meaningful_text"] = 0;
  h.view()->answerPageCallForTesting(inspections()[0], wrong);
  h.host->refreshInputProjection();
  // This inspection gets no reply. Virtual time passes and the list of projections must not grow.
  h.executor.advance(2s);
  EXPECT_EQ(projected, std::vector<bool>{true});
}

TEST(EditorHostHistorySession, ThePagesAnswerSettlesTheRequestBeforeTheWatchdog) {
  EditorHostHarnessForTesting h;
  h.windowSystem = std::make_shared<FakeEditorWindowSystem>();
  h.make();
  h.open();
  const auto report = [&](std::int64_t revision, bool canUndo, const json& requestID) {
    return h.postNext("HISTORY_STATE", {{"local_revision", revision},
                                        {"can_undo", canUndo},
                                        {"can_redo", false},
                                        {"request_id", requestID}});
  };
  // Reports revision 0, which is usable because the host has observed nothing later in the session
  // just opened.
  ASSERT_TRUE(report(0, true, nullptr));
  ASSERT_TRUE(h.host->performMenuHistory(EditorHistoryAction::undo, h.host->web()));
  const std::vector<json> sent = h.sent("HISTORY_ACTION");
  ASSERT_EQ(sent.size(), 1u);
  // The answer moves the page from revision 0 to 1 and names the request by the id taken from the
  // sent frame, which is what settles it. It also offers no further undo.
  ASSERT_TRUE(report(1, false, sent[0]["payload"]["request_id"]));

  const auto& history = h.state().historyState;
  EXPECT_FALSE(history.pendingRequestID());
  EXPECT_EQ(history.revision(), 1);
  EXPECT_FALSE(history.canUndo());
  EXPECT_FALSE(h.state().historyTimeout.isRunning());
  h.executor.advance(6s);
  // Counts this one text instead of expecting an empty list, so statuses recorded while the
  // session opened do not matter.
  EXPECT_EQ(std::count(h.statuses.begin(), h.statuses.end(), kHistoryLost), 0);
  EXPECT_FALSE(h.state().stopped);
}

}  // namespace
}  // namespace norvale
