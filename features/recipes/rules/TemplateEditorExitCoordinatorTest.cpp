/*
 * Drives TemplateEditorExitCoordinator<int> with scripted callbacks and compares the exact order
 * in which they ran. An accepted request asks for a ticket, validates it, asks for the release,
 * validates again, finishes and completes with true; a failure on the way ends in one fixed cancel
 * sequence. Exit holds both the script and the record of calls, and ManualExecutor moves the
 * deadline's clock by hand, so no test waits in real time.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/recipes/rules/TemplateEditorExitCoordinator.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

// One exit request's callbacks, recording what ran; the ticket and release
// answers are held until the test gives them.
struct Exit {
  std::vector<std::string> calls;
  bool current = true;
  bool prepared = true;
  bool valid = true;
  bool finished = true;
  std::optional<std::function<void(std::optional<int>)>> ticket;
  // Filled once the coordinator asks for the release, so a test must answer the ticket before it
  // dereferences this.
  std::optional<std::function<void(bool)>> release;
  std::optional<int> answerAtOnce;
  std::optional<bool> releaseAtOnce;

  // The lambdas capture this, so an Exit must stay at its address while the coordinator can still
  // call it. The flags are read when a callback runs, not here, which lets a test change current
  // or valid halfway through an exit.
  bool start(TemplateEditorExitCoordinator<int>& coordinator) {
    return coordinator.request(
        [this] { return current; },
        [this](std::function<void(std::optional<int>)> callback) {
          calls.push_back("prepare");
          if (answerAtOnce) {
            callback(*answerAtOnce);
          } else {
            ticket = std::move(callback);
          }
          return prepared;
        },
        [this](const int& t) {
          calls.push_back("validate " + std::to_string(t));
          return valid;
        },
        [this](std::function<void(bool)> callback) {
          calls.push_back("release");
          if (releaseAtOnce) {
            callback(*releaseAtOnce);
          } else {
            release = std::move(callback);
          }
        },
        [this](const int& t) {
          calls.push_back("finish " + std::to_string(t));
          return finished;
        },
        [this] { calls.push_back("cancelNative"); }, [this] { calls.push_back("rollback"); },
        [this](bool closed) { calls.push_back(closed ? "completion true" : "completion false"); });
  }
};

using Calls = std::vector<std::string>;
// How a failed or cancelled exit ends; after() puts the calls that ran before the failure in front
// of it.
const Calls kCancelled = {"cancelNative", "rollback", "completion false"};

Calls after(Calls prefix, const Calls& tail) {
  prefix.insert(prefix.end(), tail.begin(), tail.end());
  return prefix;
}

TEST(TemplateEditorExitCoordinator, AWholeExitInsideTheRequest) {
  ManualExecutor executor;
  TemplateEditorExitCoordinator<int> coordinator(executor);
  Exit exit;
  exit.answerAtOnce = 5;
  exit.releaseAtOnce = true;
  EXPECT_TRUE(exit.start(coordinator));
  // Ticket 5 is validated on arrival and again after the release, so a change in between is caught
  // before finish.
  EXPECT_EQ(exit.calls, (Calls{"prepare", "validate 5", "release", "validate 5", "finish 5",
                               "completion true"}));
  EXPECT_FALSE(coordinator.isPending());
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

TEST(TemplateEditorExitCoordinator, RefusedStartsChangeNothing) {
  ManualExecutor executor;
  TemplateEditorExitCoordinator<int> coordinator(executor);
  Exit stale;
  // With current false the request is turned down before prepare, and not even the completion
  // runs.
  stale.current = false;
  EXPECT_FALSE(stale.start(coordinator));
  EXPECT_TRUE(stale.calls.empty());

  Exit first, second;
  ASSERT_TRUE(first.start(coordinator));
  // first still waits for its ticket, so the coordinator is busy; the refusal neither queues
  // second nor disturbs first.
  EXPECT_FALSE(second.start(coordinator));
  EXPECT_TRUE(second.calls.empty());
  EXPECT_TRUE(coordinator.isPending());
}

// Each row sets flags before the request, feeds answers after it, and lists the calls expected up
// to the failure, followed by the cancel tail.
TEST(TemplateEditorExitCoordinator, EveryLaterFailureCancelsOnce) {
  struct Case {
    const char* name;
    std::function<void(Exit&)> setup;
    std::function<void(Exit&)> drive;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {"prepare cannot ask", [](Exit& e) { e.prepared = false; }, [](Exit&) {},
       after({"prepare"}, kCancelled)},
      {"no ticket", [](Exit&) {}, [](Exit& e) { (*e.ticket)(std::nullopt); },
       after({"prepare"}, kCancelled)},
      {"no longer current at the ticket", [](Exit&) {},
       [](Exit& e) {
         // current is checked before the ticket is, so no validate call appears in this row.
         e.current = false;
         (*e.ticket)(1);
       },
       after({"prepare"}, kCancelled)},
      {"refused ticket", [](Exit& e) { e.valid = false; }, [](Exit& e) { (*e.ticket)(1); },
       after({"prepare", "validate 1"}, kCancelled)},
      {"failed release", [](Exit&) {},
       [](Exit& e) {
         (*e.ticket)(1);
         (*e.release)(false);
       },
       after({"prepare", "validate 1", "release"}, kCancelled)},
      {"released after the situation changed", [](Exit&) {},
       [](Exit& e) {
         (*e.ticket)(1);
         // The release succeeded, but current is checked again first, so validate runs only once
         // here.
         e.current = false;
         (*e.release)(true);
       },
       after({"prepare", "validate 1", "release"}, kCancelled)},
      {"ticket refused the second time", [](Exit&) {},
       [](Exit& e) {
         (*e.ticket)(1);
         e.valid = false;
         (*e.release)(true);
       },
       after({"prepare", "validate 1", "release", "validate 1"}, kCancelled)},
      {"finish fails", [](Exit& e) { e.finished = false; },
       [](Exit& e) {
         (*e.ticket)(1);
         (*e.release)(true);
       },
       after({"prepare", "validate 1", "release", "validate 1", "finish 1"}, kCancelled)},
  };
  for (const Case& c : cases) {
    ManualExecutor executor;
    TemplateEditorExitCoordinator<int> coordinator(executor);
    Exit exit;
    c.setup(exit);
    // True means the request was accepted, even where prepare fails inside it; the outcome comes
    // through the completion.
    EXPECT_TRUE(exit.start(coordinator)) << c.name;
    c.drive(exit);
    EXPECT_EQ(exit.calls, c.calls) << c.name;
    EXPECT_FALSE(coordinator.isPending()) << c.name;
    // Nothing more arrives later, the deadline included.
    executor.advance(1min);
    EXPECT_EQ(exit.calls, c.calls) << c.name;
  }
}

TEST(TemplateEditorExitCoordinator, LateAnswersAreIgnored) {
  ManualExecutor executor;
  TemplateEditorExitCoordinator<int> coordinator(executor);
  Exit old;
  ASSERT_TRUE(old.start(coordinator));
  coordinator.cancel();
  EXPECT_EQ(old.calls, after({"prepare"}, kCancelled));

  Exit newer;
  ASSERT_TRUE(newer.start(coordinator));
  (*old.ticket)(1);  // the old request's ticket: stale
  EXPECT_EQ(old.calls, after({"prepare"}, kCancelled));
  EXPECT_EQ(newer.calls, (Calls{"prepare"}));
  EXPECT_TRUE(coordinator.isPending());

  // cancel() while idle does nothing.
  TemplateEditorExitCoordinator<int> idle(executor);
  idle.cancel();
  EXPECT_FALSE(idle.isPending());
}

TEST(TemplateEditorExitCoordinator, ASilentEditorIsCancelledAtTheDeadline) {
  ManualExecutor executor;
  TemplateEditorExitCoordinator<int> coordinator(executor, 10s);
  Exit exit;
  ASSERT_TRUE(exit.start(coordinator));
  executor.advance(9s);
  EXPECT_TRUE(coordinator.isPending());
  executor.advance(1s);
  EXPECT_EQ(exit.calls, after({"prepare"}, kCancelled));
  EXPECT_FALSE(coordinator.isPending());
  (*exit.ticket)(1);
  EXPECT_EQ(exit.calls, after({"prepare"}, kCancelled));

  // A new request after the deadline gets its own full period.
  Exit next;
  // Starts at 10 s on the manual clock, so its deadline falls at 20 s; the release below comes at
  // 19 s.
  ASSERT_TRUE(next.start(coordinator));
  executor.advance(5s);
  (*next.ticket)(2);
  executor.advance(4s);  // inside its own period
  (*next.release)(true);
  EXPECT_EQ(next.calls, (Calls{"prepare", "validate 2", "release", "validate 2", "finish 2",
                               "completion true"}));
  executor.advance(1min);
  EXPECT_EQ(next.calls.size(), 6u);
}

TEST(TemplateEditorExitCoordinator, ACompletionMayStartANewRequest) {
  ManualExecutor executor;
  TemplateEditorExitCoordinator<int> coordinator(executor);
  Exit chained;
  bool started = false;
  Exit first;
  // prepare returns false, so this request fails and completes before request() returns. The
  // coordinator must already be idle when it calls the completion, or chained would be refused.
  ASSERT_TRUE(coordinator.request([] { return true; }, [](auto) { return false; },
                                  [](const int&) { return true; }, [](auto) {},
                                  [](const int&) { return true; }, [] {}, [] {},
                                  [&](bool) { started = chained.start(coordinator); }));
  EXPECT_TRUE(started);
  // It is chained that is pending now: ending the outer request must not clear the state of the
  // one begun inside its completion.
  EXPECT_TRUE(coordinator.isPending());
}

TEST(TemplateEditorExitCoordinator, CallbacksOutlivingTheCoordinatorDoNothing) {
  // The executor and exit are declared outside the block so that they outlive the coordinator and
  // the kept ticket callback can still be called.
  ManualExecutor executor;
  Exit exit;
  {
    TemplateEditorExitCoordinator<int> coordinator(executor);
    ASSERT_TRUE(exit.start(coordinator));
  }
  (*exit.ticket)(1);
  executor.advance(1min);
  // Destruction is silent: neither the cancel sequence nor the completion runs.
  EXPECT_EQ(exit.calls, (Calls{"prepare"}));
}

}  // namespace
}  // namespace norvale
