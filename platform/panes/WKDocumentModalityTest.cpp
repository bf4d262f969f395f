/*
 * Exercises the document modality with a fake web view that queues page calls until a test answers
 * them, and a manual clock that moves only when advanced. Tests attach the view, report the
 * document ready, then answer, withhold or delay an exchange and look at the next queued call.
 * Waiter answers pile up in one vector for the whole test, so each expected vector lists the
 * earlier answers too. An answered call leaves the queue, so index 0 is then the next exchange.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebViewConfiguration.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

// The executor is declared before the modality, which keeps a reference to it, so it is built
// first and destroyed last.
class WKDocumentModalityTest : public ::testing::Test {
 protected:
  // Failures are counted apart from waiter answers because an exchange can fail with no waiter
  // registered, as the first one after attachReady() does.
  WKDocumentModalityTest() : web_(std::make_shared<FakeWebView>(WebViewConfiguration{"W", {}})) {
    modality_.onFailure = [this] { ++failures_; };
  }

  // Leaves one exchange pending, the one that tells the page its initial live state. Most tests
  // answer it before doing anything else, since a later change is not sent while it is in flight.
  void attachReady() {
    modality_.attach(web_, std::nullopt);
    modality_.documentReady();
  }
  WKDocumentModality::Completion record() {
    return [this](bool ok) { answers_.push_back(ok); };
  }
  // Valid only for state exchanges: an acquisition carries its argument under "request", and the
  // const lookup of "value" needs that key to exist.
  const nlohmann::json& sentValue(std::size_t index = 0) {
    return web_->pendingPageCalls().at(index).call.arguments["value"];
  }

  ManualExecutor executor_;
  WKDocumentModality modality_{executor_, 3.0};
  std::shared_ptr<FakeWebView> web_;
  std::vector<bool> answers_;
  int failures_ = 0;
};

// With no page there is nothing to confirm, so the waiter gets true at once. The serial starts at
// 0 and has reached 2 after one set and one attach, which is the number the hook script must
// carry.
TEST_F(WKDocumentModalityTest, WithoutAViewSetAnswersAtOnceAndTheHookCarriesTheStateLater) {
  modality_.set(true, false, record());
  EXPECT_EQ(answers_, std::vector<bool>{true});
  modality_.attach(web_, std::nullopt);
  ASSERT_EQ(web_->userScripts().size(), 1u);
  const auto& script = web_->userScripts()[0];
  EXPECT_EQ(script.time, UserScriptInjectionTime::documentStart);
  // The exact text can be compared because nlohmann::json writes object keys in sorted order:
  // documentID, inhibited, serial. The hold is null because attach was given no editor operation.
  std::string tail =
      "window.norvaleSummaryHold=null;window.norvaleDocumentModality({\"documentID\":\"" +
      modality_.documentID() + "\",\"inhibited\":true,\"serial\":2});";
  ASSERT_GE(script.source.size(), tail.size());
  EXPECT_EQ(script.source.substr(script.source.size() - tail.size()), tail);
  EXPECT_TRUE(web_->pendingPageCalls().empty()) << "nothing is sent before the page is ready";
}

TEST_F(WKDocumentModalityTest, ConfirmsTheWantedStateAndDoesNotSendItAgain) {
  attachReady();
  ASSERT_EQ(web_->pendingPageCalls().size(), 1u);
  EXPECT_EQ(web_->pendingPageCalls()[0].call.body, "return window.norvaleDocumentModality(value)");
  EXPECT_EQ(sentValue(), (nlohmann::json{{"documentID", modality_.documentID()},
                                         {"inhibited", false},
                                         {"serial", modality_.serial()}}));
  web_->answerPageCallForTesting(0, true);
  EXPECT_TRUE(modality_.acknowledged());

  // The wanted state differs from the confirmed one, so this needs a new exchange and the waiter
  // stays unanswered until the page replies.
  modality_.set(true, false, record());
  ASSERT_EQ(web_->pendingPageCalls().size(), 1u);
  EXPECT_EQ(sentValue()["inhibited"], true);
  web_->answerPageCallForTesting(0, true);
  EXPECT_EQ(answers_, std::vector<bool>{true});

  modality_.set(true, false, record());  // already acknowledged
  EXPECT_EQ(answers_, (std::vector<bool>{true, true}));
  EXPECT_TRUE(web_->pendingPageCalls().empty());
  modality_.documentReady();  // a second ready has no effect
  EXPECT_TRUE(web_->pendingPageCalls().empty());
}

// A failure is sticky: asking for the same state without retry is answered false at once and sends
// nothing.
TEST_F(WKDocumentModalityTest, AFailedExchangeReportsOnceAndOnlyARetrySendsAgain) {
  attachReady();
  web_->answerPageCallForTesting(0, 1);  // a number is not the boolean true
  EXPECT_TRUE(modality_.failed());
  EXPECT_EQ(failures_, 1);

  modality_.set(false, false, record());
  EXPECT_EQ(answers_, std::vector<bool>{false});
  EXPECT_TRUE(web_->pendingPageCalls().empty());

  // The retry wants the same state as before, yet it takes a new serial, so an answer to the
  // failed exchange cannot pass for an answer to this one.
  auto serial = modality_.serial();
  modality_.set(false, true, record());
  EXPECT_EQ(modality_.serial(), serial + 1);
  ASSERT_EQ(web_->pendingPageCalls().size(), 1u);
  web_->answerPageCallForTesting(0, true);
  EXPECT_EQ(answers_, (std::vector<bool>{false, true}));
  EXPECT_EQ(failures_, 1);
}

// The fixture's timeout is 3.0 seconds, so 2999 ms must still be waiting and the 3000th must fail.
// The fake keeps the unanswered call queued after that, which lets the test deliver the answer
// late.
TEST_F(WKDocumentModalityTest, APageThatDoesNotAnswerInTimeFails) {
  attachReady();
  web_->answerPageCallForTesting(0, true);
  modality_.set(true, false, record());
  executor_.advance(2999ms);
  EXPECT_TRUE(answers_.empty());
  executor_.advance(1ms);
  EXPECT_EQ(answers_, std::vector<bool>{false});
  EXPECT_EQ(failures_, 1);
  // The late answer changes nothing.
  ASSERT_EQ(web_->pendingPageCalls().size(), 1u);
  web_->answerPageCallForTesting(0, true);
  EXPECT_FALSE(modality_.acknowledged());
}

// documentReady() is never called, so no exchange is sent, but the deadline runs all the same and
// the waiter is not left hanging.
TEST_F(WKDocumentModalityTest, APageThatNeverLoadsFailsLikeASilentOne) {
  modality_.attach(web_, std::nullopt);
  modality_.set(true, false, record());
  executor_.advance(3s);
  EXPECT_EQ(answers_, std::vector<bool>{false});
  EXPECT_EQ(failures_, 1);
}

TEST_F(WKDocumentModalityTest, OfTwoQuickOppositeRequestsOnlyTheSecondIsConfirmed) {
  attachReady();
  web_->answerPageCallForTesting(0, true);
  modality_.set(true, false, record());
  // Displaces the first waiter, which hears false immediately, while the first exchange stays in
  // flight and holds back the new state.
  modality_.set(false, false, record());
  EXPECT_EQ(answers_, std::vector<bool>{false});
  ASSERT_EQ(web_->pendingPageCalls().size(), 1u);  // one exchange at a time
  web_->answerPageCallForTesting(0, true);         // the answer for the older serial
  ASSERT_EQ(web_->pendingPageCalls().size(), 1u);
  EXPECT_EQ(sentValue()["inhibited"], false);
  EXPECT_EQ(sentValue()["serial"], modality_.serial());
  web_->answerPageCallForTesting(0, true);
  EXPECT_EQ(answers_, (std::vector<bool>{false, true}));
  EXPECT_FALSE(modality_.desired());
  EXPECT_TRUE(modality_.acknowledged());
}

// A refusal is a proper answer, not a failed exchange: the waiter hears false, onFailure stays
// silent, and an ordinary state exchange follows to make the page live again.
TEST_F(WKDocumentModalityTest, ARefusedAcquisitionMakesTheDocumentLiveAgain) {
  attachReady();
  web_->answerPageCallForTesting(0, true);
  modality_.acquireEditor({{"operation", "summary-1"}}, record());
  ASSERT_EQ(web_->pendingPageCalls().size(), 1u);
  EXPECT_EQ(web_->pendingPageCalls()[0].call.arguments["request"]["operation"], "summary-1");
  web_->answerPageCallForTesting(0, false);
  EXPECT_EQ(answers_, std::vector<bool>{false});
  EXPECT_FALSE(modality_.desired());
  EXPECT_EQ(failures_, 0);
  ASSERT_EQ(web_->pendingPageCalls().size(), 1u);
  EXPECT_EQ(sentValue()["inhibited"], false);
  EXPECT_EQ(web_->pendingPageCalls()[0].call.body, "return window.norvaleDocumentModality(value)");
}

TEST_F(WKDocumentModalityTest, AnAdmittedHoldEndsWithTheNextSetAndCarriesOverToAReplacedPage) {
  attachReady();
  web_->answerPageCallForTesting(0, true);
  modality_.acquireEditor({{"operation", "summary-1"}}, record());
  web_->answerPageCallForTesting(0, true);
  EXPECT_EQ(modality_.admittedOperation(), "summary-1");

  auto replacement = std::make_shared<FakeWebView>(WebViewConfiguration{"W", {}});
  // The replacement page has not seen the admission, so the hold travels in its start script, tied
  // to the serial current after the attach.
  modality_.attach(replacement, "summary-1");
  const auto& source = replacement->userScripts().at(0).source;
  EXPECT_NE(source.find("window.norvaleSummaryHold={\"operation\":\"summary-1\",\"serial\":" +
                        std::to_string(modality_.serial()) + "}"),
            std::string::npos);
  modality_.documentReady();
  replacement->answerPageCallForTesting(0, true);

  auto serial = modality_.serial();
  // Unlike a repeated set without a hold, this one cannot be answered from the acknowledged state:
  // the page has to learn that the hold is over.
  modality_.set(true, false, record());  // same inert state, but it ends the hold
  EXPECT_EQ(modality_.serial(), serial + 1);
  EXPECT_FALSE(modality_.admittedOperation());
  EXPECT_EQ(replacement->pendingPageCalls().size(), 1u);
}

// Each refusal comes without a page call. Of the five answers, the only true belongs to the set
// that makes the document inert, the fourth in order.
TEST_F(WKDocumentModalityTest, AcquisitionIsRefusedAtOnceWhenNotPossible) {
  modality_.acquireEditor({{"operation", "x"}}, record());  // nothing attached
  modality_.attach(web_, std::nullopt);
  modality_.acquireEditor({{"operation", "x"}}, record());  // not ready
  modality_.documentReady();
  modality_.acquireEditor({{"operation", "x"}}, record());  // an exchange in flight
  // Answers the initial exchange, which has no waiter and so adds nothing to the recorded answers.
  web_->answerPageCallForTesting(0, true);
  modality_.set(true, false, record());
  web_->answerPageCallForTesting(0, true);
  modality_.acquireEditor({{"operation", "x"}}, record());  // already inert
  EXPECT_EQ(answers_, (std::vector<bool>{false, false, false, true, false}));
}

// Detaching is not a failure: the waiter hears false but onFailure does not run, neither for the
// late answer nor once the clock has passed the 3 second deadline.
TEST_F(WKDocumentModalityTest, DetachAnswersWaitersAndDropsTheExchange) {
  attachReady();
  modality_.set(true, false, record());
  modality_.detach();
  EXPECT_EQ(answers_, std::vector<bool>{false});
  web_->answerPageCallForTesting(0, true);
  executor_.advance(5s);
  EXPECT_FALSE(modality_.acknowledged());
  EXPECT_EQ(failures_, 0);
}

}  // namespace
}  // namespace norvale
