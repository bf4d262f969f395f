/*
 * Drives both forms of callPage against a fake view, whose pending calls the tests answer, fail or
 * abandon by hand. A manual executor supplies the clock, so the tests can compare exact waiting
 * times. Captured warnings show whether an outcome was also logged. An awaited call has to be run
 * up to its suspension before a test can act on it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "base/log/Log.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunction.h"

namespace norvale {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr PageFunction<1> kReceive{"norvaleTestReceive", {"value"}};
constexpr Nanoseconds kLimit = milliseconds(1000);

// The warnings written while it lives.
class LogCapture {
 public:
  // The sink captures `this`, so the object must stay where it is until the destructor puts the
  // previous sink back. `lines` is declared before `previous_` and therefore exists when the sink
  // is installed.
  LogCapture()
      : previous_(log::setSink([this](const log::Record& record) {
          if (record.level == log::Level::warning)
            lines.push_back(std::string(record.domain) + ": " + std::string(record.message));
        })) {}
  ~LogCapture() { log::setSink(std::move(previous_)); }
  std::vector<std::string> lines;

 private:
  log::Sink previous_;
};

// `result` stays empty until the awaiting task resumes, which is how a test sees that the call has
// ended.
struct Awaited {
  std::optional<PageCallResult> result;
  Nanoseconds at{};
};

// The coroutine keeps references to `executor` and `into` across its suspension, so both must
// outlive the task. No suspension lies between the two writes, so whoever sees `result` from
// outside also finds `at` set.
Task<void> await(ManualExecutor& executor, std::weak_ptr<WebView> view, Awaited& into) {
  into.result = co_await callPage(std::move(view), kReceive(json{{"n", 1}}), kLimit);
  into.at = executor.clock().now(ClockKind::uptime);
}

// Each way an awaited call can end: what the caller gets, when, and what the
// log says.
TEST(PageCall, AnAwaitedCallEndsOnceWithTheAnswerOrAsUnanswered) {
  struct Case {
    const char* name;
    // What happens to the pending call (index 0) once it was made.
    void (*then)(std::shared_ptr<FakeWebView>& view, TaskHandle& task);
    bool succeeded;
    bool answered;
    Nanoseconds after;  // since the call was made
    // Looked for as a substring; the empty string matches any text, including the empty failure of
    // a success.
    const char* failureHas;
    bool logged;
  };
  // A destroyed view ends at 1000 ms, not at 0: its dropped callback resolves nothing, so the
  // timer has to. Cancelling the task resolves the call at once. Only the page's own failure is
  // logged, since the other failures have `answered` false.
  const Case cases[] = {
      {"answered",
       [](auto& view, auto&) {
         view->answerPageCallForTesting(0, json{{"ok", true}});
       },
       true, true, milliseconds(0), "", false},
      {"page threw",
       [](auto& view, auto&) {
         view->failPageCallForTesting(0, "the page has no function norvaleTestReceive");
       },
       false, true, milliseconds(0), "no function norvaleTestReceive", true},
      {"no answer in time", [](auto&, auto&) {}, false, false, kLimit, "in time", false},
      {"view destroyed", [](auto& view, auto&) { view.reset(); }, false, false, kLimit, "in time",
       false},
      {"task cancelled", [](auto&, auto& task) { task.cancel(); }, false, false, milliseconds(0),
       "cancelled", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ManualExecutor executor;
    auto view = std::make_shared<FakeWebView>(WebViewConfiguration{"TestWorld", {}});
    Awaited awaited;
    // Declared after `executor` and `awaited`, so it is destroyed before the objects its task
    // refers to.
    TaskScope scope(executor);
    TaskHandle task = scope.spawn(await(executor, view, awaited));
    // Brings the task to its await, so the call is registered with the fake before the start time
    // is read and the case acts.
    executor.runUntilIdle();
    ASSERT_EQ(view->pendingPageCalls().size(), 1u);
    EXPECT_EQ(view->pendingPageCalls()[0].call.function, "norvaleTestReceive");
    const Nanoseconds start = executor.clock().now(ClockKind::uptime);
    c.then(view, task);
    // The 5000 ms bound lies well beyond the 1000 ms limit, which leaves room for the timer to
    // fire.
    executor.runUntil([&] { return awaited.result.has_value(); }, milliseconds(5000));
    ASSERT_TRUE(awaited.result);
    EXPECT_EQ(awaited.result->succeeded, c.succeeded);
    EXPECT_EQ(awaited.result->answered, c.answered);
    EXPECT_EQ(awaited.at - start, c.after);
    EXPECT_NE(awaited.result->failure.find(c.failureHas), std::string::npos)
        << awaited.result->failure;
    if (c.succeeded) EXPECT_EQ(awaited.result->value, (json{{"ok", true}}));
    ASSERT_EQ(log.lines.size(), c.logged ? 1u : 0u);
    if (c.logged)
      EXPECT_EQ(log.lines[0],
                "web: page call norvaleTestReceive failed: the page has no function "
                "norvaleTestReceive");
    // Nothing is left behind to fire later.
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
  }
}

// Locking the expired pointer fails before a timer is created, so the result comes without time
// passing and no timer is pending.
TEST(PageCall, AViewAlreadyGoneIsUnansweredAtOnce) {
  ManualExecutor executor;
  std::weak_ptr<WebView> gone;
  {
    auto view = std::make_shared<FakeWebView>(WebViewConfiguration{"TestWorld", {}});
    gone = view;
  }
  Awaited awaited;
  TaskScope scope(executor);
  scope.spawn(await(executor, gone, awaited));
  executor.runUntilIdle();
  ASSERT_TRUE(awaited.result);
  EXPECT_FALSE(awaited.result->answered);
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

struct Owner {
  WeakPtrFactory<Owner> weak{this};
};

// The callback form: the answer learns whether its owner is still there,
// and a failure nobody listens for is still written down.
TEST(PageCall, ACallbackCallReportsItsOwnerAndLogsFailuresNobodyAnswers) {
  LogCapture log;
  FakeWebView view(WebViewConfiguration{"TestWorld", {}});
  auto owner = std::make_unique<Owner>();
  std::vector<std::pair<bool, bool>> answers;  // owner alive, succeeded
  auto record = [&answers](Owner* alive, const PageCallResult& result) {
    answers.emplace_back(alive != nullptr, result.succeeded);
  };
  // `Owner` is spelled out because it cannot be deduced from a lambda passed where a std::function
  // is expected.
  callPage<Owner>(view, kReceive(1), owner->weak.weakPtr(), record);
  callPage<Owner>(view, kReceive(2), owner->weak.weakPtr(), record);
  callPage(view, kReceive(3), nullptr);
  // An answered call leaves the fake's list: the next is always first.
  view.answerPageCallForTesting(0, true);
  // The owner goes between the first and second answers, so the second callback still runs but
  // receives null, giving {false, true}. The third call has no callback and leaves only its log
  // line.
  owner.reset();
  view.answerPageCallForTesting(0, true);
  view.failPageCallForTesting(0, "TypeError: boom");
  EXPECT_EQ(answers, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"web: page call norvaleTestReceive failed: TypeError: boom"});
}

}  // namespace
}  // namespace norvale
