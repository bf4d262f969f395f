/*
 * Checks that the fake view and its factory behave as host tests rely on. The tests play both
 * parts: they make the host's calls, then trigger the engine's side through the ForTesting methods
 * and look at what came back. Together they cover refusal by default, message handlers, page calls
 * answered out of order, completions dropped on destruction, listener events and the factory's
 * list of living views.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"
#include "platform/web/FakeWebViewListener.h"

namespace norvale {
namespace {

WebViewConfiguration configuration() {
  return WebViewConfiguration{"TestWorld", {}};
}

TEST(FakeWebView, RefusesEveryNavigationUntilAPolicyIsSet) {
  FakeWebView view(configuration());
  NavigationAction action{"norvale-test://bundle/index.html", NavigationFrame::main,
                          NavigationStage::request};
  // No listener is set yet, so the view itself refuses.
  EXPECT_EQ(view.requestNavigationForTesting(action), NavigationDecision::refuse);

  FakeWebViewListener listener([](const NavigationAction& asked) {
    return asked.frame == NavigationFrame::main ? NavigationDecision::allow
                                                : NavigationDecision::refuse;
  });
  view.setListener(listener.weakPtr());
  EXPECT_EQ(view.requestNavigationForTesting(action), NavigationDecision::allow);
  // The same action with another frame shows that the policy is asked each time and no earlier
  // answer is reused.
  action.frame = NavigationFrame::unknown;
  EXPECT_EQ(view.requestNavigationForTesting(action), NavigationDecision::refuse);
  // Two and not three, because the first request came before the listener was set.
  ASSERT_EQ(listener.actions.size(), 2u);
  EXPECT_EQ(listener.actions[1].url, "norvale-test://bundle/index.html");
}

// A listener that decides nothing, and one that is gone, refuse like no
// listener at all; a gone one hears nothing more.
TEST(FakeWebView, RefusesNavigationsForAListenerThatDecidesNothingOrIsGone) {
  FakeWebView view(configuration());
  const NavigationAction action{"norvale-test://bundle/index.html", NavigationFrame::main,
                                NavigationStage::request};
  // Overrides nothing, so the base class's own decideNavigation gives the answer.
  struct Silent final : WebViewListener {
    WeakPtrFactory<WebViewListener> factory{this};
  } silent;
  view.setListener(silent.factory.weakPtr());
  EXPECT_EQ(view.requestNavigationForTesting(action), NavigationDecision::refuse);

  auto gone = std::make_unique<FakeWebViewListener>(&FakeWebViewListener::allowEverything);
  view.setListener(gone->weakPtr());
  EXPECT_EQ(view.requestNavigationForTesting(action), NavigationDecision::allow);
  // The weak pointer factory is destroyed with the listener, so the pointer the view still holds
  // now gives null.
  gone.reset();
  EXPECT_EQ(view.requestNavigationForTesting(action), NavigationDecision::refuse);
  // No expectation follows: these two calls only have to return without reaching the destroyed
  // listener.
  view.commitLoadForTesting("norvale-test://bundle/index.html");
  view.terminateWebProcessForTesting();
}

TEST(FakeWebView, DeliversMessagesOnlyToRegisteredHandlersWithTheViewsURL) {
  FakeWebView view(configuration());
  std::vector<ScriptMessage> received;
  EXPECT_TRUE(view.addScriptMessageHandler("shell",
                                           [&](const ScriptMessage& m) { received.push_back(m); }));
  // The refused handler must not replace the first; the message collected below shows that the
  // first one still runs.
  EXPECT_FALSE(view.addScriptMessageHandler("shell", [](const ScriptMessage&) {}));
  // Sets the address that the message carries as its pageURL.
  view.commitLoadForTesting("norvale-test://bundle/index.html");

  EXPECT_FALSE(view.postMessageForTesting("other", "x"));
  EXPECT_TRUE(view.postMessageForTesting("shell", "{\"seq\":1}"));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "{\"seq\":1}");
  EXPECT_EQ(received[0].pageURL, "norvale-test://bundle/index.html");

  view.removeScriptMessageHandler("shell");
  EXPECT_FALSE(view.postMessageForTesting("shell", "late"));
  EXPECT_EQ(received.size(), 1u);
}

TEST(FakeWebView, AHandlerMayRemoveItselfWhileHandlingAMessage) {
  FakeWebView view(configuration());
  int calls = 0;
  view.addScriptMessageHandler("shell", [&](const ScriptMessage&) {
    ++calls;
    // Erases the map entry of the very handler that is running; the view runs a copy, so the
    // captured references stay usable.
    view.removeScriptMessageHandler("shell");
  });
  // True although the handler is gone by the time this returns, since the result says only that
  // one was registered when the message came.
  EXPECT_TRUE(view.postMessageForTesting("shell", "a"));
  EXPECT_FALSE(view.postMessageForTesting("shell", "b"));
  EXPECT_EQ(calls, 1);
}

TEST(FakeWebView, AnswersPageCallsInAnyOrderThroughTheStrictParser) {
  FakeWebView view(configuration());
  std::vector<std::pair<int, PageCallResult>> results;
  // Tags each result with its call's number, so the order of answers can be checked. The id is
  // captured by value because the parameter has ended by the time a completion runs.
  auto collect = [&](int id) {
    return [&results, id](PageCallResult r) { results.emplace_back(id, std::move(r)); };
  };

  PageFunctionCall first{"return window.first(value);", {{"value", {{"a", true}}}}};
  // The last value is the result limit, small enough for the answer below to exceed it.
  PageFunctionCall second{"return 2;", nlohmann::json::object(), 8};
  // The hyphens make this name unusable as a JavaScript parameter, so preparation fails and the
  // reason is stored with the call.
  PageFunctionCall badName{"return 3;", {{"not-a-name", 1}}};
  view.callPageFunction(first, collect(1));
  view.callPageFunction(second, collect(2));
  view.callPageFunction(badName, collect(3));
  ASSERT_EQ(view.pendingPageCalls().size(), 3u);
  EXPECT_TRUE(results.empty());  // nothing completes inside the call
  EXPECT_EQ(view.pendingPageCalls()[0].call.arguments, first.arguments);
  EXPECT_FALSE(view.pendingPageCalls()[2].preparationFailure.empty());

  view.answerPageCallWithTextForTesting(
      1, "\"more than eight bytes\"");  // over the second call's limit
  // Answering index 1 left calls 1 and 3 at indexes 0 and 1. This takes call 1, which moves call 3
  // to index 0 for the next line.
  view.answerPageCallForTesting(0, true);
  view.answerPageCallForTesting(0, true);  // the bad-name call fails whatever the page says

  ASSERT_EQ(results.size(), 3u);
  // Results come in the order of the answers, 2, 1, 3, not in the order the calls were made.
  EXPECT_EQ(results[0].first, 2);
  EXPECT_FALSE(results[0].second.succeeded);
  EXPECT_EQ(results[1].first, 1);
  EXPECT_TRUE(results[1].second.isTrue());
  EXPECT_EQ(results[2].first, 3);
  EXPECT_FALSE(results[2].second.succeeded);
  EXPECT_TRUE(view.pendingPageCalls().empty());
}

TEST(FakeWebView, DropsPendingCompletionsWhenDestroyed) {
  bool called = false;
  {
    FakeWebView view(configuration());
    // Neither this call nor the snapshot is answered before the block ends, so both completions
    // are still waiting when the view is destroyed.
    view.callPageFunction(PageFunctionCall{"return 1;"}, [&](PageCallResult) { called = true; });
    view.writeSnapshotPNG("/tmp/x.png", [&](bool, const std::string&) { called = true; });
  }
  EXPECT_FALSE(called);
}

TEST(FakeWebView, ReportsLoadEventsAndTerminationToTheCurrentListener) {
  FakeWebView view(configuration());
  // Logs every event in one list: the order is part of what is checked.
  struct Logging final : WebViewListener {
    void loadCommitted(const std::string& url) override { log.push_back("commit " + url); }
    void loadFinished(const std::string& url) override { log.push_back("finish " + url); }
    void loadFailed(const LoadFailure& f) override { log.push_back("fail " + f.url); }
    void webProcessTerminated() override { log.push_back("terminated"); }
    std::vector<std::string> log;
    WeakPtrFactory<WebViewListener> factory{this};
  } listener;
  const std::vector<std::string>& log = listener.log;
  view.setListener(listener.factory.weakPtr());

  // Only records the address; the listener hears nothing until the test commits the load.
  view.load("norvale-test://bundle/index.html");
  view.commitLoadForTesting("norvale-test://bundle/index.html");
  view.finishLoadForTesting();
  view.failLoadForTesting({"norvale-test://bundle/x", "gone"});
  view.terminateWebProcessForTesting();
  // An empty weak pointer takes the listener away, though the object itself is still alive.
  view.setListener({});
  view.terminateWebProcessForTesting();  // cleared listener: nothing more

  EXPECT_EQ(view.loadedURLs(), std::vector<std::string>{"norvale-test://bundle/index.html"});
  // Four entries: the second termination, sent after the listener was cleared, must not add a
  // fifth.
  EXPECT_EQ(log, (std::vector<std::string>{"commit norvale-test://bundle/index.html",
                                           "finish norvale-test://bundle/index.html",
                                           "fail norvale-test://bundle/x", "terminated"}));
}

TEST(FakeWebViewFactory, TracksTheViewsStillAlive) {
  FakeWebViewFactory factory;
  auto first = factory.makeWebView(configuration());
  auto second = factory.makeWebView(configuration());
  EXPECT_EQ(factory.lastView(), second.get());
  // Destroying the view runs the callback the factory gave it, which removes it from the list.
  second.reset();
  // The downcast holds because this factory makes only FakeWebViews.
  EXPECT_EQ(factory.liveViews(), std::vector<FakeWebView*>{static_cast<FakeWebView*>(first.get())});
  // Counts the views ever made, so destroying one does not lower it.
  EXPECT_EQ(factory.madeCount(), 2);
}

}  // namespace
}  // namespace norvale
