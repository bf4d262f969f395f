/*
 * Checks the loading cover's timing, fade and failure rules against fake views and a host that
 * records what it hears. Time moves when a test advances the manual executor, and a fade completes
 * when a test finishes it, so the state just before and just after a deadline can be examined.
 * Several tests are tables whose rows run through one loop, some on a shared cover that is taken
 * down between rows, others on a new cover for each row.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/notes/editor/host/EditorLoadingCover.h"
#include "features/notes/editor/host/EditorLoadingCoverHost.h"
#include "features/notes/editor/host/FakeEditorHostViews.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

// A test sets failureCode to let the start-up fail; revealed keeps the reports in order, so an
// empty list proves that none came.
class RecordingCoverHost final : public EditorLoadingCoverHost {
 public:
  std::optional<std::string> initializationFailureCode() const override { return failureCode; }
  void initialBodyRevealed(bool paneShown) override { revealed.push_back(paneShown); }

  std::optional<std::string> failureCode;
  std::vector<bool> revealed;
};

class EditorLoadingCoverTest : public ::testing::Test {
 public:
  Nanoseconds now() { return executor.now(ClockKind::uptime); }

  ManualExecutor executor;
  FakeEditorHostViews views;
  RecordingCoverHost host;
  // Declared last, so it is built after the executor, views and host it refers to and destroyed
  // before them.
  EditorLoadingCover cover{views, executor, host};
};

// The skeleton shows 0.2 s after the loading began, which may lie before
// the cover went up.
TEST_F(EditorLoadingCoverTest, TheSkeletonWaitsTwoTenthsOfASecondFromTheLoadingsStart) {
  struct Case {
    const char* name;
    // How long before start the loading began; with none the cover takes the current time.
    std::optional<Nanoseconds> begunAgo;
    Nanoseconds wait;
  };
  const Case cases[] = {
      {"now", std::nullopt, 200ms},
      {"begun 150 ms ago", 150ms, 50ms},
      {"begun 200 ms ago", 200ms, 0ms},
      {"begun long ago", 10s, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Nanoseconds start = now();
    // Rows give an age, but start takes a point on the uptime clock, so the age is subtracted from
    // now.
    cover.start(c.begunAgo ? std::optional<Nanoseconds>(start - *c.begunAgo) : std::nullopt);
    EXPECT_FALSE(views.coverHidden);
    EXPECT_EQ(cover.started(), c.begunAgo ? start - *c.begunAgo : start);
    if (c.wait > 0ms) {
      // Stops 1 ms short of the deadline: in the 150 ms row that is 49 ms after start, where the
      // bars must still be off.
      executor.advance(c.wait - 1ms);
      EXPECT_FALSE(views.showsSkeleton);
      executor.advance(1ms);
    } else {
      // Even a wait of 0 goes through the timer, so the executor gets a turn without time passing.
      executor.advance(0ms);
    }
    EXPECT_TRUE(views.showsSkeleton);
    // The next row shares this cover and has to begin with it hidden and without bars.
    cover.cancel();
    EXPECT_FALSE(views.showsSkeleton);
    EXPECT_TRUE(views.coverHidden);
    EXPECT_FALSE(cover.started());
  }
}

// Each ending comes at 150 ms, 50 ms before the bars are due, and the second that follows runs
// well past that moment.
TEST_F(EditorLoadingCoverTest, ALoadingEndedBeforeItsSkeletonNeverShowsIt) {
  const std::vector<std::pair<const char*, std::function<void()>>> ends = {
      {"cancelled", [this] { cover.cancel(); }},
      {"revealed", [this] { cover.reveal(false); }},
      {"restarted", [this] { cover.start(now() + 10s); }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    cover.start(std::nullopt);
    executor.advance(150ms);
    end();
    executor.advance(1s);
    EXPECT_FALSE(views.showsSkeleton);
    // Clears what an ending leaves behind, such as the restarted loading's pending timer.
    cover.cancel();
  }
}

// The cover fades only where motion is allowed and the pane shows; the
// host hears of a first document's reveal once, with whether the pane
// still showed when the cover came off.
TEST_F(EditorLoadingCoverTest, TheRevealFadesWhereThePaneShowsAndTellsTheHostOfTheFirstDocument) {
  struct Case {
    const char* name;
    std::function<void(FakeEditorHostViews&)> before;
    bool initial;
    // Changes the views between the fade's start and its end; rows that do not fade skip it.
    std::function<void(FakeEditorHostViews&)> duringFade;
    bool fades;
    // The reports the host is expected to get: none for a later document, a single one for a first
    // document.
    std::vector<bool> revealed;
  };
  const auto nothing = [](FakeEditorHostViews&) {};
  const Case cases[] = {
      {"first document", nothing, true, nothing, true, {true}},
      {"a later document", nothing, false, nothing, true, {}},
      {"reduced motion",
       [](FakeEditorHostViews& v) { v.reduceMotion = true; },
       true,
       nothing,
       false,
       {false}},
      {"hidden ancestor",
       [](FakeEditorHostViews& v) { v.ancestorHidden = true; },
       true,
       nothing,
       false,
       {false}},
      {"window not visible",
       [](FakeEditorHostViews& v) { v.windowVisible = false; },
       true,
       nothing,
       false,
       {false}},
      {"a later document without motion",
       [](FakeEditorHostViews& v) { v.reduceMotion = true; },
       false,
       nothing,
       false,
       {}},
      {"pane hidden while fading",
       nothing,
       true,
       [](FakeEditorHostViews& v) { v.rootHidden = true; },
       true,
       {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, since a change such as reduced motion would otherwise carry over to
    // the next; the executor alone is shared.
    FakeEditorHostViews caseViews;
    RecordingCoverHost caseHost;
    EditorLoadingCover caseCover(caseViews, executor, caseHost);
    c.before(caseViews);
    caseCover.start(std::nullopt);
    caseCover.reveal(c.initial);
    EXPECT_FALSE(caseCover.started());
    EXPECT_EQ(caseViews.fading, c.fades);
    if (c.fades) {
      EXPECT_EQ(caseViews.fadeDuration, Nanoseconds(120ms));
      EXPECT_FALSE(caseViews.coverHidden);
      // The report belongs to the fade's completion, so nothing may have arrived while the fade
      // still runs.
      EXPECT_TRUE(caseHost.revealed.empty());
      c.duringFade(caseViews);
      caseViews.finishFadeForTesting();
      // An alpha left at 0 would make the cover of the next loading invisible.
      EXPECT_EQ(caseViews.coverAlpha, 1);
    }
    EXPECT_TRUE(caseViews.coverHidden);
    EXPECT_EQ(caseHost.revealed, c.revealed);
    // Runs past the 200 ms mark of the start above, which shows that reveal stopped the skeleton
    // timer too.
    executor.advance(1s);
    EXPECT_FALSE(caseViews.showsSkeleton);
  }
}

// Both passes use the same cover, so the second also checks that a failure can come back after a
// reveal hid it.
TEST_F(EditorLoadingCoverTest, TheFailureShowsItsTextAndRetryUntilTheCoverComesDown) {
  for (const bool retryEnabled : {true, false}) {
    SCOPED_TRACE(retryEnabled);
    cover.start(std::nullopt);
    cover.showFailure("ノートを読み込めませんでした。", retryEnabled);
    EXPECT_FALSE(views.coverHidden);
    EXPECT_EQ(views.failureLabel, "ノートを読み込めませんでした。");
    EXPECT_FALSE(views.failureLabelHidden);
    EXPECT_FALSE(views.retryHidden);
    EXPECT_EQ(views.retryEnabled, retryEnabled);
    // The label and button go at once, without waiting for the fade that begins here.
    cover.reveal(false);
    EXPECT_TRUE(views.failureLabelHidden);
    EXPECT_TRUE(views.retryHidden);
  }
}

// A failure shows from showFailure until the cover comes down, and a
// start-up failure from when its code is new until a cancellation or a
// reveal hides it.
TEST_F(EditorLoadingCoverTest, AFailureShowsUntilACancellationOrRevealHidesIt) {
  using Step = std::function<void(EditorLoadingCover&, RecordingCoverHost&)>;
  const Step show = [](EditorLoadingCover& c, RecordingCoverHost&) { c.showFailure("x", true); };
  const Step cancel = [](EditorLoadingCover& c, RecordingCoverHost&) { c.cancel(); };
  const Step reveal = [](EditorLoadingCover& c, RecordingCoverHost&) { c.reveal(false); };
  const Step start = [](EditorLoadingCover& c, RecordingCoverHost&) { c.start(std::nullopt); };
  // Changes what the host answers without telling the cover, so failureShows has to ask for the
  // code itself. The step keeps the bare pointer, so the text must outlive it, as the string
  // literals below do.
  const auto failWith = [](const char* code) -> Step {
    return [code](EditorLoadingCover&, RecordingCoverHost& h) { h.failureCode = code; };
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool shows;
  };
  // The steps run in order and the answer after the last one counts. In the last row cancel notes
  // the first code, and the second differs from it, so the failure shows; in the row before, the
  // noted and the current code are equal.
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"shown", {show}, true},
      {"shown, then cancelled", {show, cancel}, false},
      {"shown, then revealed", {show, reveal}, false},
      {"shown, then loading again", {show, start}, false},
      {"shown again after a cancellation", {show, cancel, show}, true},
      {"a start-up failure", {cancel, failWith("EDITOR.STARTING.TIMEOUT")}, true},
      {"a start-up failure from the start", {failWith("EDITOR.STARTING.TIMEOUT")}, true},
      {"a start-up failure, then revealed", {failWith("EDITOR.STARTING.TIMEOUT"), reveal}, false},
      {"a start-up failure, then cancelled", {failWith("EDITOR.STARTING.TIMEOUT"), cancel}, false},
      {"a newer start-up failure after one was hidden",
       {failWith("EDITOR.STARTING.TIMEOUT"), cancel, failWith("EDITOR.READY.TIMEOUT")},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCoverHost caseHost;
    FakeEditorHostViews caseViews;
    EditorLoadingCover caseCover(caseViews, executor, caseHost);
    for (const Step& step : c.steps) step(caseCover, caseHost);
    EXPECT_EQ(caseCover.failureShows(), c.shows);
  }
}

// The views and the host live in the outer scope and each cover in an inner one, so a callback the
// cover left behind would run after its end.
TEST(EditorLoadingCoverLifetime, ASkeletonTimerOrFadeOutlivingTheCoverDoesNothing) {
  ManualExecutor executor;
  FakeEditorHostViews views;
  RecordingCoverHost host;
  {
    EditorLoadingCover cover(views, executor, host);
    cover.start(std::nullopt);
  }
  executor.advance(1s);
  EXPECT_FALSE(views.showsSkeleton);
  {
    EditorLoadingCover cover(views, executor, host);
    // Needs no start to begin a fade. Passing true means the host would hear of it if the
    // completion still acted for the cover.
    cover.reveal(true);
  }
  // Ends the test on failure, because without a running fade the check below would pass and prove
  // nothing.
  ASSERT_TRUE(views.fading);
  views.finishFadeForTesting();
  EXPECT_TRUE(host.revealed.empty());
}

}  // namespace
}  // namespace norvale
