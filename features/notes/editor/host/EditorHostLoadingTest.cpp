/*
 * Drives a host built on fakes and checks what reaches its views and its page. Time moves only
 * when a test advances the harness's executor, so deadlines can be tested to the millisecond. Page
 * calls stay pending until a test answers them, which lets the fixture read them back as a log of
 * what the host sent. The fixture's tests put a page straight into the host's state, while the
 * last test opens a note through the harness, because it depends on binding and leaving notes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "platform/panes/WKDocumentModality.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kSummaryWriting[] = "norvaleSummaryWriting";
constexpr char kChatCover[] = "norvaleChatCover";
// Must equal the body the host sends character for character, since calls are found by comparing
// the whole text; a change on one side alone makes the footer test find no calls.
constexpr char kFooter[] =
    "document.documentElement.dataset.recordingFooter=visible?'true':'false';return true";
constexpr char kModalityQuestion[] = "return window.norvaleDocumentModality(value)";

class EditorLoading : public ::testing::Test {
 public:
  EditorLoading() { harness.make(); }

  EditorHost& host() { return *harness.host; }
  EditorHostState& state() { return harness.state(); }
  FakeEditorHostViews& views() { return *harness.views; }

  // A loaded page of a bound session that was opened to show its summary.
  FakeWebView& openLoadedPage() {
    // Sets by hand what the host checks before it calls the page: a web view, a binding, the
    // loaded flag and the summary flag. No load runs, so nothing that a load's end would send is
    // sent, and tests make those calls themselves.
    state().web = harness.factory.makeWebView(WebViewConfiguration{EditorHost::kWorld, {}});
    state().binding = Binding();
    state().loaded = true;
    state().summaryReveal = true;
    return *harness.view();
  }
  // The arguments of the page calls with `body`, oldest first.
  std::vector<json> calls(const char* body) const {
    // The host fills either the function name or the body of a call, so both are compared. Without
    // a page the result is empty rather than a failure.
    std::vector<json> found;
    if (harness.view() == nullptr) return found;
    for (const auto& pending : harness.view()->pendingPageCalls())
      if (pending.call.function == body || pending.call.body == body)
        found.push_back(pending.call.arguments);
    return found;
  }

  EditorHostHarnessForTesting harness;
};

TEST_F(EditorLoading, SkeletonShowsOnlyAfterTwoTenthsOfASecondFromTheStart) {
  host().beginNoteFetch();
  EXPECT_FALSE(views().coverHidden);
  EXPECT_FALSE(views().showsSkeleton);
  // The flag holds only because beginNoteFetch sets it after starting the cover; the start clears
  // it, as the direct start further down shows.
  EXPECT_TRUE(host().awaitingFetchedNote());
  EXPECT_FALSE(views().rootHidden);
  harness.executor.advance(199ms);
  EXPECT_FALSE(views().showsSkeleton);
  harness.executor.advance(1ms);
  EXPECT_TRUE(views().showsSkeleton);

  // The deadline counts from the given start: 150 ms ago leaves 50 ms.
  const Nanoseconds now = harness.executor.now(ClockKind::uptime);
  host().startLoadingPresentation(now - 150ms);
  EXPECT_FALSE(views().showsSkeleton);
  EXPECT_FALSE(host().awaitingFetchedNote());
  harness.executor.advance(49ms);
  EXPECT_FALSE(views().showsSkeleton);
  harness.executor.advance(1ms);
  EXPECT_TRUE(views().showsSkeleton);

  // A start long past shows the skeleton at once.
  host().startLoadingPresentation(now - 10s);
  // Runs both queued work and timers that are already due, without moving the clock, so the
  // skeleton cannot owe its appearance to time passing here.
  harness.executor.runUntilIdle();
  harness.executor.advance(0ms);
  EXPECT_TRUE(views().showsSkeleton);
}

TEST_F(EditorLoading, ADocumentWithinTwoTenthsOfASecondNeverShowsTheSkeleton) {
  host().beginNoteFetch();
  harness.executor.advance(150ms);
  host().revealLoadedBody(false);
  EXPECT_TRUE(views().fading);
  EXPECT_EQ(views().fadeDuration, Nanoseconds(120ms));
  EXPECT_FALSE(host().awaitingFetchedNote());
  // Only 50 ms of the skeleton's delay were left at the reveal, so a timer that survived it would
  // fire within this second.
  harness.executor.advance(1s);
  EXPECT_FALSE(views().showsSkeleton);
  // The cover hides when the fade ends, not when it starts, and its alpha is back at 1 so that the
  // next loading starts opaque.
  views().finishFadeForTesting();
  EXPECT_TRUE(views().coverHidden);
  EXPECT_EQ(views().coverAlpha, 1);
}

TEST_F(EditorLoading, TheRevealFadesOnlyWhereMotionIsAllowedAndTheViewShows) {
  struct Case {
    const char* name;
    std::function<void(FakeEditorHostViews&)> setup;
    bool fades;
  };
  const std::vector<Case> cases = {
      {"plain", [](FakeEditorHostViews&) {}, true},
      {"reduced motion", [](FakeEditorHostViews& v) { v.reduceMotion = true; }, false},
      {"hidden ancestor", [](FakeEditorHostViews& v) { v.ancestorHidden = true; }, false},
      {"window not visible", [](FakeEditorHostViews& v) { v.windowVisible = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh views for each case keep one case's motion or visibility setting from leaking into the
    // next. They must be in place before make() builds the host on them.
    harness.views = std::make_shared<FakeEditorHostViews>();
    harness.make();
    openLoadedPage();
    c.setup(views());
    host().startLoadingPresentation(std::nullopt);
    host().revealLoadedBody(true);
    EXPECT_EQ(views().fading, c.fades);
    if (c.fades) {
      EXPECT_FALSE(views().coverHidden);
      // The overlay call waits for the fade's end; sent earlier, it would start while the cover
      // still lies over the page.
      EXPECT_TRUE(calls(kSummaryWriting).empty());
      views().finishFadeForTesting();
    }
    EXPECT_TRUE(views().coverHidden);
    const std::vector<json> overlay = calls(kSummaryWriting);
    ASSERT_EQ(overlay.size(), 1u);
    // A reveal without a fade still sends the call, but with visible false, so the overlay plays
    // only where the fade did.
    EXPECT_EQ(overlay[0], (json{{"session", host().binding()->sessionID()}, {"visible", c.fades}}));
  }
}

TEST_F(EditorLoading, AStaleFadeOrSkeletonChangesNothing) {
  host().startLoadingPresentation(std::nullopt);
  host().revealLoadedBody(false);
  ASSERT_TRUE(views().fading);
  // A new note starts loading before the old fade ends.
  host().startLoadingPresentation(std::nullopt);
  EXPECT_FALSE(views().fading);
  EXPECT_FALSE(views().coverHidden);
  // Delivers the end of a fade that the new start has already replaced; acting on it would uncover
  // the page in the middle of the new loading.
  views().finishFadeForTesting();
  EXPECT_FALSE(views().coverHidden);

  host().cancelLoadingPresentation();
  harness.executor.advance(1s);
  EXPECT_FALSE(views().showsSkeleton);
  EXPECT_TRUE(views().coverHidden);
  // Cancelling removes the skeleton's timer itself, rather than leaving it to fire and be ignored.
  EXPECT_EQ(harness.executor.pendingTimerCount(), 0u);
}

TEST_F(EditorLoading, ThePaneShowsOnlyWhenWantedAndNotUnderSettings) {
  openLoadedPage();
  // With the root hidden from the start, the hiding below is no change from shown to hidden, so it
  // sends no overlay call.
  views().rootHidden = true;
  host().setSettingsObscured(true);
  host().setPresentationVisible(true);
  EXPECT_TRUE(views().rootHidden);
  // The request made under the settings was remembered and takes effect now, without being
  // repeated.
  host().setSettingsObscured(false);
  EXPECT_FALSE(views().rootHidden);
  EXPECT_TRUE(calls(kSummaryWriting).empty());

  // Hiding a shown pane takes the summary overlay down; hiding again does not.
  host().setPresentationVisible(false);
  EXPECT_TRUE(views().rootHidden);
  host().setSettingsObscured(true);
  const std::vector<json> overlay = calls(kSummaryWriting);
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_EQ(overlay[0]["visible"], false);
}

TEST_F(EditorLoading, RetryActsOnlyWhileAFailureShows) {
  int retries = 0;
  host().onRetry = [&retries] { ++retries; };
  host().startLoadingPresentation(std::nullopt);
  host().retryLoading();
  EXPECT_EQ(retries, 0);

  host().showFailureCover("ノートを読み込めませんでした。", true);
  EXPECT_FALSE(views().coverHidden);
  EXPECT_EQ(views().failureLabel, "ノートを読み込めませんでした。");
  EXPECT_FALSE(views().failureLabelHidden);
  EXPECT_FALSE(views().retryHidden);
  views().pressRetryForTesting();
  EXPECT_EQ(retries, 1);

  // Written to the state directly, so that only retryLoading's own check is exercised and the
  // failure keeps showing.
  state().settingsObscured = true;
  host().retryLoading();
  state().settingsObscured = false;
  state().modalInputInhibited = true;
  host().retryLoading();
  state().modalInputInhibited = false;
  EXPECT_EQ(retries, 1);

  host().cancelLoadingPresentation();
  EXPECT_TRUE(views().failureLabelHidden);
  EXPECT_TRUE(views().retryHidden);
  host().retryLoading();
  EXPECT_EQ(retries, 1);

  // The start-up failure screen shows its label with a new failure code.
  state().initializationFailureCode = "EDITOR.STARTING.TIMEOUT";
  // No failure cover was put up again after the cancel; the failure code alone is enough to let
  // the retry through.
  host().retryLoading();
  EXPECT_EQ(retries, 2);
  host().revealLoadedBody(false);
  host().retryLoading();
  EXPECT_EQ(retries, 2);
}

TEST_F(EditorLoading, FooterClearanceReachesTheLoadedPageOncePerChange) {
  // False is already the stored value, so this changes nothing; the next call stores true, with no
  // page to send it to yet.
  host().setRecordingFooterVisible(false);
  host().setRecordingFooterVisible(true);
  EXPECT_EQ(harness.view(), nullptr);

  openLoadedPage();
  // Sends the stored true. Of the three calls that follow, only the first false differs from the
  // stored value, which makes two page calls in all.
  host().applyFooterClearance();
  host().setRecordingFooterVisible(true);
  host().setRecordingFooterVisible(false);
  host().setRecordingFooterVisible(false);
  EXPECT_EQ(calls(kFooter), (std::vector<json>{{{"visible", true}}, {{"visible", false}}}));

  state().stopped = true;
  host().setRecordingFooterVisible(true);
  EXPECT_EQ(calls(kFooter).size(), 2u);
}

// The chat's cover reaches a page loaded later, and a loaded page once per
// change in whole points; a height no chat can cover counts as none.
TEST_F(EditorLoading, ChatCoverReachesThePageOncePerChange) {
  // Rounds to 374 and is kept until a page is loaded.
  host().setChatCover(374.4);
  EXPECT_EQ(harness.view(), nullptr);

  openLoadedPage();
  host().applyChatCover();  // as the load's end does
  EXPECT_EQ(calls(kChatCover), (std::vector<json>{{{"height", 374}}}));
  // Also rounds to 374, so nothing is sent. Zero is a change and is sent; NaN and -5 both become 0
  // again and are not; 1e9 is capped at 16384 and is sent.
  host().setChatCover(374.2);
  host().setChatCover(0);
  host().setChatCover(std::nan(""));
  host().setChatCover(-5);
  host().setChatCover(1e9);
  EXPECT_EQ(calls(kChatCover),
            (std::vector<json>{{{"height", 374}}, {{"height", 0}}, {{"height", 16384}}}));

  state().stopped = true;
  host().setChatCover(120);
  EXPECT_EQ(calls(kChatCover).size(), 3u);
}

TEST_F(EditorLoading, InputIsInhibitedOnlyOnceThePageConfirms) {
  FakeWebView& page = openLoadedPage();
  WKDocumentModality& modality = host().documentModality();
  EXPECT_EQ(&modality, &host().documentModality());
  // The modality needs the page and a ready document before the host's requests can be put to it.
  // This step already raises a question of its own, which is answered first so that later answers
  // meet the test's requests.
  modality.attach(state().web, std::nullopt);
  modality.documentReady();
  // Answers the newest modality question of the page.
  auto answer = [&page](bool value) {
    const auto& pending = page.pendingPageCalls();
    // The index is unsigned, so it is compared before being decremented: the loop still visits 0
    // and then ends instead of wrapping round.
    for (std::size_t index = pending.size(); index-- > 0;)
      if (pending[index].call.body == kModalityQuestion) {
        page.answerPageCallForTesting(index, value);
        return;
      }
    ADD_FAILURE() << "no modality question";
  };
  answer(true);
  harness.executor.runUntilIdle();

  std::vector<bool> reported;
  host().setModalInputInhibited(true, false, [&reported](bool ok) { reported.push_back(ok); });
  harness.executor.runUntilIdle();
  // The question is out but unanswered, and the flag has not moved.
  EXPECT_FALSE(host().modalInputInhibited());
  answer(false);
  harness.executor.runUntilIdle();
  EXPECT_FALSE(host().modalInputInhibited());
  EXPECT_EQ(reported, std::vector<bool>{false});

  // Asks again for the value just refused, this time with retry set. Each request reports once,
  // hence one false and then one true.
  host().setModalInputInhibited(true, true, [&reported](bool ok) { reported.push_back(ok); });
  harness.executor.runUntilIdle();
  answer(true);
  harness.executor.runUntilIdle();
  EXPECT_TRUE(host().modalInputInhibited());
  EXPECT_EQ(reported, (std::vector<bool>{false, true}));
}

// A modality exchange belongs to the note it was asked for: one that fails
// after the user left that note (its next page never came, or the page
// refused) leaves the status line to whatever screen the user went to,
// while one that fails for the note shown reports it, and then tells the
// application.
TEST(EditorModality, AFailureReportsOnlyWhileItsNoteIsShown) {
  const std::string failure =
      "画面の操作状態を確認できませんでした。入力内容は保持しています。閉じる操作をもう一度お試し"
      "ください。";
  enum class Then { refuse, loadAnotherAndLeave, refuseAfterLeaving };
  struct Case {
    const char* name;
    Then then;
    bool reported;
  };
  const Case cases[] = {
      {"refused for the shown note", Then::refuse, true},
      {"refused after the note was left", Then::refuseAfterLeaving, false},
      {"the next note's page never came before leaving", Then::loadAnotherAndLeave, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorHostHarnessForTesting harness;
    harness.make();
    harness.open();
    EditorHost& host = *harness.host;
    int handled = 0;
    host.setModalityFailureHandler([&handled] { ++handled; });
    if (c.then == Then::loadAnotherAndLeave) {
      // Binds another note whose page never answers, so the exchange can end only by its timeout,
      // after the note has been left.
      host.bind(EditorHostHarnessForTesting::note(4, 2), false, false);
      host.setModalInputInhibited(true, false, nullptr);
      host.revoke(EditorRevokeReason::navigated);
    } else {
      host.setModalInputInhibited(true, false, nullptr);
      if (c.then == Then::refuseAfterLeaving) host.revoke(EditorRevokeReason::navigated);
      // The question is still pending after the note was left, so the refusal arrives late, as it
      // would from a slow page.
      const auto question = harness.callWith(kModalityQuestion);
      ASSERT_TRUE(question);
      harness.view()->answerPageCallForTesting(*question, false);
    }
    // Well past the three seconds the host allows a modality exchange, so the case without an
    // answer has failed by now too.
    harness.executor.advance(10s);
    harness.executor.runUntilIdle();
    const bool reported = std::find(harness.statuses.begin(), harness.statuses.end(), failure) !=
                          harness.statuses.end();
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(handled, c.reported ? 1 : 0) << "the application hears what the status line says";
  }
}

}  // namespace
}  // namespace norvale
