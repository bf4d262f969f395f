/*
 * Checks the gate's ask-and-answer cycle with a fake web view that queues page calls and a clock
 * the test advances by hand. A settle queues one call; the test then answers it, lets the deadline
 * pass, or changes the size, window or host interest in between. Recorded results show whether the
 * completion ran and with what. The last tests cover hiding and revealing the native view.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebViewConfiguration.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

class WKPresentationGateTest : public ::testing::Test {
 protected:
  WKPresentationGateTest()
      : web_(std::make_shared<FakeWebView>(WebViewConfiguration{"World", {}})),
        surface_(std::make_shared<FakePaneSurface>()) {}

  // The host's interest is read through `this` whenever the gate asks, so a test can withdraw it
  // after the settle has begun.
  void settle() {
    gate_.settle(
        web_, surface_, WKPresentationGate::Surface::shell, [this] { return current_; },
        [this](bool ok) { results_.push_back(ok); });
  }

  ManualExecutor executor_;
  // Declared after the executor so that it is destroyed first: its destructor may still cancel a
  // deadline there.
  WKPresentationGate gate_{executor_};
  std::shared_ptr<FakeWebView> web_;
  std::shared_ptr<FakePaneSurface> surface_;
  bool current_ = true;
  std::vector<bool> results_;
};

TEST_F(WKPresentationGateTest, SendsTheTicketAndSizeAndCompletesOnceWithThePagesTrue) {
  web_->setSizeForTesting({640, 480});
  EXPECT_FALSE(gate_.isSettling());
  settle();
  EXPECT_TRUE(gate_.isSettling());
  ASSERT_EQ(web_->pendingPageCalls().size(), 1u);
  const auto& arguments = web_->pendingPageCalls()[0].call.arguments;
  EXPECT_EQ(arguments["kind"], "shell");
  EXPECT_EQ(arguments["width"], 640.0);
  EXPECT_EQ(arguments["height"], 480.0);
  EXPECT_EQ(arguments["token"], gate_.visualOwner() + ":" + std::to_string(gate_.generation()));
  EXPECT_EQ(web_->pendingPageCalls()[0].call.body, WKPresentationGate::presentationScript());
  web_->answerPageCallForTesting(0, true);
  EXPECT_EQ(results_, std::vector<bool>{true});
  EXPECT_FALSE(gate_.isSettling());
  executor_.advance(2s);  // the deadline was cancelled with the finish
  EXPECT_EQ(results_, std::vector<bool>{true});
}

// A page silent past the deadline is asked again under a new ticket, and
// only its answer to the latest ask counts.
TEST_F(WKPresentationGateTest, ASilentPageIsAskedAgainBeforeItFails) {
  web_->setSizeForTesting({640, 480});
  settle();
  // Exactly one deadline passes, so the second ask goes out while the first call is still queued,
  // which makes two.
  executor_.advance(WKPresentationGate::kDeadline);
  ASSERT_EQ(web_->pendingPageCalls().size(), 2u);
  EXPECT_TRUE(results_.empty());
  EXPECT_NE(web_->pendingPageCalls()[1].call.arguments["token"],
            web_->pendingPageCalls()[0].call.arguments["token"]);
  web_->answerPageCallForTesting(0, true);  // the first ask's late answer
  EXPECT_TRUE(results_.empty());
  web_->answerPageCallForTesting(0, true);
  EXPECT_EQ(results_, std::vector<bool>{true});

  // No longer wanted at the deadline: neither asked again nor reported.
  results_.clear();
  settle();
  // Interest ends after the ask was sent. Four seconds would cover all three attempts, so an empty
  // result means that neither a retry nor a failure was reported.
  current_ = false;
  executor_.advance(4s);
  EXPECT_TRUE(results_.empty());
}

// Only silence is retried: a wrong value or a thrown error ends the settle with false at the first
// answer.
TEST_F(WKPresentationGateTest, AnythingButTheBooleanTrueIsFalse) {
  for (const auto& answer : {nlohmann::json(1), nlohmann::json(false), nlohmann::json("true"),
                             nlohmann::json(nullptr)}) {
    results_.clear();
    settle();
    web_->answerPageCallForTesting(0, answer);
    EXPECT_EQ(results_, std::vector<bool>{false}) << answer;
  }
  results_.clear();
  settle();
  web_->failPageCallForTesting(0, "threw");
  EXPECT_EQ(results_, std::vector<bool>{false});
}

TEST_F(WKPresentationGateTest, NoSizeOrNotCurrentSendsNothingButStillInvalidatesTheEarlierSettle) {
  settle();
  web_->setSizeForTesting({0, 480});
  // The zero width stops this settle before it sends anything or starts a deadline, but the
  // earlier one has already been overtaken. The single queued call is the earlier one's, and its
  // true must not be reported.
  settle();
  EXPECT_FALSE(gate_.isSettling());
  EXPECT_EQ(web_->pendingPageCalls().size(), 1u);
  web_->answerPageCallForTesting(0, true);  // the first settle's answer
  executor_.advance(2s);
  EXPECT_TRUE(results_.empty());

  web_->setSizeForTesting({640, 480});
  current_ = false;
  settle();
  EXPECT_TRUE(web_->pendingPageCalls().empty());
  executor_.advance(2s);
  EXPECT_TRUE(results_.empty());
}

TEST_F(WKPresentationGateTest, OnlyTheNewestOfTwoSettlesCanComplete) {
  settle();
  settle();
  ASSERT_EQ(web_->pendingPageCalls().size(), 2u);
  // Index 0 is the older settle's call, so its answer carries an outdated generation and is
  // ignored.
  web_->answerPageCallForTesting(0, true);
  EXPECT_TRUE(results_.empty());
  web_->answerPageCallForTesting(0, true);
  EXPECT_EQ(results_, std::vector<bool>{true});
}

TEST_F(WKPresentationGateTest, APageThatNeverAnswersFailsAfterItsLastAskAndALateAnswerIsIgnored) {
  settle();
  // Three attempts of one second less 1 ms is 2999 ms: the third ask is still open, and the next
  // millisecond fails it.
  executor_.advance(WKPresentationGate::kDeadline * WKPresentationGate::kAttempts - 1ms);
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(gate_.isSettling());
  executor_.advance(1ms);
  EXPECT_EQ(results_, std::vector<bool>{false});
  EXPECT_FALSE(gate_.isSettling());
  EXPECT_EQ(web_->pendingPageCalls().size(),
            static_cast<std::size_t>(WKPresentationGate::kAttempts));
  // Picks the last ask's call on purpose. Its generation is still the current one, so it is the
  // finished flag that keeps a second result from being reported.
  web_->answerPageCallForTesting(web_->pendingPageCalls().size() - 1, true);
  EXPECT_EQ(results_, std::vector<bool>{false});
}

TEST_F(WKPresentationGateTest, AnotherWindowOrAHostThatLostInterestGetsNoCompletion) {
  settle();
  // The fake still exists but no longer sits in the window captured by the ask, so the page's true
  // is dropped.
  surface_->setWindowForTesting(2);
  web_->answerPageCallForTesting(0, true);
  // The deadline after the dropped answer asks again instead of failing, so two seconds bring the
  // second and third attempts and no result yet.
  executor_.advance(2s);
  EXPECT_TRUE(results_.empty());

  surface_->setWindowForTesting(1);
  settle();
  current_ = false;
  web_->answerPageCallForTesting(0, true);
  executor_.advance(2s);
  EXPECT_TRUE(results_.empty());
}

TEST_F(WKPresentationGateTest, AResizeWhileThePageMeasuresAsksAgainAtTheNewSize) {
  web_->setSizeForTesting({640, 480});
  settle();
  // One unit of height is enough: the first answer was measured at 480, so it is discarded and a
  // single new call goes out with 481.
  web_->setSizeForTesting({640, 481});
  web_->answerPageCallForTesting(0, true);
  EXPECT_TRUE(results_.empty());
  ASSERT_EQ(web_->pendingPageCalls().size(), 1u);
  EXPECT_EQ(web_->pendingPageCalls()[0].call.arguments["height"], 481.0);
  web_->answerPageCallForTesting(0, true);
  EXPECT_EQ(results_, std::vector<bool>{true});
}

TEST_F(WKPresentationGateTest, ADestroyedGateReportsNothing) {
  auto gate = std::make_unique<WKPresentationGate>(executor_);
  int calls = 0;
  gate->settle(
      web_, surface_, WKPresentationGate::Surface::chat, [] { return true; },
      [&calls](bool) { ++calls; });
  // Destroying the gate cancels the deadline and turns the weak pointer in the page callback null,
  // so neither path can reach the completion.
  gate.reset();
  web_->answerPageCallForTesting(0, true);
  executor_.advance(2s);
  EXPECT_EQ(calls, 0);
}

TEST_F(WKPresentationGateTest, ConcealAndRevealRestoreTheViewsOwnAccessibilityState) {
  // The view starts out hidden from accessibility for its own reasons; reveal() must put that back
  // instead of making the view accessible.
  surface_->setAccessibilityHidden(true);
  surface_->setFocusedForTesting(true);
  gate_.conceal(surface_);
  EXPECT_EQ(surface_->alpha(), 0);
  EXPECT_FALSE(surface_->hitTesting());
  EXPECT_FALSE(surface_->focused());
  EXPECT_FALSE(gate_.isPresented());
  gate_.conceal(surface_);  // must not save the hidden state it set itself
  gate_.reveal();
  EXPECT_TRUE(gate_.isPresented());
  EXPECT_EQ(surface_->alpha(), 1);
  EXPECT_TRUE(surface_->hitTesting());
  EXPECT_TRUE(surface_->isAccessibilityHidden());

  // A different view has its own state read afresh. If the value saved for the first view were
  // kept, this one would stay hidden after the reveal.
  auto other = std::make_shared<FakePaneSurface>();
  gate_.conceal(other);
  gate_.reveal();
  EXPECT_FALSE(other->isAccessibilityHidden());
}

TEST_F(WKPresentationGateTest, RevealWithoutAConcealedViewChangesNothing) {
  // An unchanged generation shows that a reveal with nothing to show does not cancel a settle
  // either.
  auto generation = gate_.generation();
  gate_.reveal();
  EXPECT_EQ(gate_.generation(), generation);
  EXPECT_FALSE(gate_.isPresented());
  {
    // The gate holds the view weakly, so the view dies at the end of this block although it is
    // still concealed.
    auto gone = std::make_shared<FakePaneSurface>();
    gate_.conceal(gone);
  }
  // Read again because conceal() raised the generation itself.
  generation = gate_.generation();
  gate_.reveal();
  EXPECT_EQ(gate_.generation(), generation);
  EXPECT_FALSE(gate_.isPresented());
}

}  // namespace
}  // namespace norvale
