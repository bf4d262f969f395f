#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

// A private main context iterated by the test, with a watchdog so that a
// broken executor fails the test instead of hanging it.
class GLibLoop : public ::testing::Test {
 protected:
  bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    return loop_.iterateUntil(done, limit);
  }
  GLibTestLoop loop_;
  GMainContext* context_ = loop_.context();
};

TEST_F(GLibLoop, IsCurrentOnTheBuildingThreadAndWhereverItsContextIsIterated) {
  GLibExecutor executor(context_);
  EXPECT_TRUE(executor.isCurrent());
  bool onWorker = true;
  std::thread([&] { onWorker = executor.isCurrent(); }).join();
  EXPECT_FALSE(onWorker);

  // A context that another thread iterates: current there while it does.
  GMainContext* other = g_main_context_new();
  GLibExecutor iterated(other);
  bool whileOwned = false;
  bool afterRelease = true;
  std::thread([&] {
    ASSERT_TRUE(g_main_context_acquire(other));
    whileOwned = iterated.isCurrent();
    g_main_context_release(other);
    afterRelease = iterated.isCurrent();
  }).join();
  g_main_context_unref(other);
  EXPECT_TRUE(whileOwned);
  EXPECT_FALSE(afterRelease);
}

TEST_F(GLibLoop, RunsPostedJobsInOrderAlsoFromOtherThreads) {
  GLibExecutor executor(context_);
  std::vector<int> ran;
  std::atomic<bool> workerPosted{false};
  const auto loopThread = std::this_thread::get_id();
  std::thread::id workerJobThread;
  executor.post([&] { ran.push_back(1); });
  executor.post([&] { ran.push_back(2); });
  std::thread worker([&] {
    executor.post([&] {
      workerJobThread = std::this_thread::get_id();
      ran.push_back(3);
    });
    workerPosted = true;
  });
  worker.join();
  EXPECT_TRUE(ran.empty()) << "post ran a job inline";
  ASSERT_TRUE(iterateUntil([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(workerJobThread, loopThread);
}

TEST_F(GLibLoop, TimerFiresNoEarlierThanItsDelayAndNotAfterCancel) {
  GLibExecutor executor(context_);
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point firedAt;
  bool fired = false;
  bool cancelledFired = false;
  executor.postAfter(ClockKind::uptime, 30ms, [&] {
    firedAt = std::chrono::steady_clock::now();
    fired = true;
  });
  auto cancelled = executor.postAfter(ClockKind::uptime, 10ms, [&] { cancelledFired = true; });
  executor.cancel(cancelled);
  ASSERT_TRUE(iterateUntil([&] { return fired; }));
  EXPECT_GE(firedAt - start, 30ms);
  EXPECT_FALSE(cancelledFired);
}

// A clock whose continuous and wall readings the test moves, as a machine
// sleep would.
class JumpingClock final : public Clock {
 public:
  Nanoseconds now(ClockKind kind) const override {
    return SystemClock::shared().now(ClockKind::uptime) +
           (kind == ClockKind::uptime ? 0ns : offset.load());
  }
  std::atomic<Nanoseconds> offset{0ns};
};

TEST_F(GLibLoop, ContinuousTimerFollowsItsOwnClock) {
  JumpingClock clock;
  GLibExecutor executor(context_, clock);
  bool fired = false;
  executor.postAfter(ClockKind::continuous, 3600s, [&] { fired = true; });
  clock.offset = 3600s;  // an hour passed while the machine slept
  EXPECT_TRUE(iterateUntil([&] { return fired; }, 3s));
}

TEST_F(GLibLoop, TaskSleepsAndIsCancelledOnTheRealLoop) {
  GLibExecutor executor(context_);
  TaskScope scope(executor);
  std::vector<std::string> events;
  auto body = [](std::vector<std::string>& events) -> Task<void> {
    co_await sleepFor(ClockKind::uptime, 5ms);
    events.push_back("slept");
    try {
      co_await sleepFor(ClockKind::uptime, 3600s);
    } catch (const CancellationError&) {
      events.push_back("cancelled");
    }
  };
  TaskHandle handle = scope.spawn(body(events));
  ASSERT_TRUE(iterateUntil([&] { return events.size() == 1; }));
  handle.cancel();
  ASSERT_TRUE(iterateUntil([&] { return handle.isFinished(); }));
  EXPECT_EQ(events, (std::vector<std::string>{"slept", "cancelled"}));
}

// One turn of the loop (prepare, poll, check every source, dispatch) costs
// more than most jobs: what a job or a timer hands on runs in the same turn.
TEST_F(GLibLoop, JobsPostedByJobsAndTasksResumedByTimersRunInTheSameTurn) {
  GLibExecutor executor(context_);
  std::vector<std::string> ran;
  executor.post([&] {
    ran.push_back("first");
    executor.post([&] {
      ran.push_back("second");
      executor.post([&] { ran.push_back("third"); });
    });
  });
  EXPECT_TRUE(g_main_context_iteration(context_, FALSE));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));

  TaskScope scope(executor);
  auto body = [](std::vector<std::string>& ran) -> Task<void> {
    co_await sleepFor(ClockKind::uptime, 5ms);
    ran.push_back("woke");
  };
  TaskHandle handle = scope.spawn(body(ran));
  // The task's start and its sleep, then the timer and the resumed task.
  ASSERT_TRUE(iterateUntil([&] { return executor.dispatches() >= 4; }));
  const std::uint64_t turnsBefore = executor.turns();
  ASSERT_TRUE(iterateUntil([&] { return ran.size() == 4; }));
  EXPECT_EQ(ran.back(), "woke");
  EXPECT_TRUE(handle.isFinished());
  EXPECT_LE(executor.turns() - turnsBefore, 1u);
}

// A job that posts itself again and again must not keep input, drawing or
// sockets from their turn: the chain yields after its budget.
TEST_F(GLibLoop, AChainOfJobsLetsOtherSourcesRunAfterItsBudget) {
  GLibExecutor executor(context_);
  bool otherRan = false;
  GSource* other = g_idle_source_new();
  g_source_set_priority(other, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      other,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &otherRan, nullptr);
  int chained = 0;
  std::function<void()> again = [&] {
    ++chained;
    const auto busyUntil = std::chrono::steady_clock::now() + 200us;
    while (std::chrono::steady_clock::now() < busyUntil) {
    }
    if (!otherRan) executor.post(again);
  };
  executor.post(again);
  g_source_attach(other, context_);
  g_source_unref(other);
  ASSERT_TRUE(iterateUntil([&] { return otherRan; }, 2s));
  // Two budgets' worth at most before the idle source came up.
  EXPECT_LT(chained, 2 * (GLibExecutor::kChainBudget / 200us) + 2);
}

// A modal alert runs a nested loop from inside a job: the jobs posted after
// that job still run inside it, in order.
TEST_F(GLibLoop, JobsRunInsideANestedLoopInOrder) {
  GLibExecutor executor(context_);
  std::vector<int> ran;
  executor.post([&] {
    ran.push_back(1);
    executor.post([&] { ran.push_back(2); });
    executor.post([&] { ran.push_back(3); });
    const auto limit = std::chrono::steady_clock::now() + 2s;
    while (ran.size() < 3 && std::chrono::steady_clock::now() < limit)
      g_main_context_iteration(context_, FALSE);
    ran.push_back(4);
  });
  executor.post([&] { ran.push_back(5); });
  ASSERT_TRUE(iterateUntil([&] { return ran.size() == 5; }));
  // The job queued before the nested loop began runs first inside it.
  EXPECT_EQ(ran, (std::vector<int>{1, 5, 2, 3, 4}));
}

TEST_F(GLibLoop, AJobPostedFromAnotherThreadWakesALoopThatSleeps) {
  GLibExecutor executor(context_);
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    std::this_thread::sleep_for(50ms);
    executor.post([&] { ran = true; });
  });
  // Blocks in poll: no source is ready and no timer is due.
  const auto start = std::chrono::steady_clock::now();
  g_main_context_iteration(context_, TRUE);
  worker.join();
  ASSERT_TRUE(iterateUntil([&] { return ran.load(); }, 1s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(GLibLoop, DestroyingTheExecutorDropsWhatHasNotRun) {
  auto held = std::make_shared<int>(0);
  bool ran = false;
  {
    GLibExecutor executor(context_);
    executor.post([&ran, held] { ran = true; });
    executor.postAfter(ClockKind::uptime, 1ms, [&ran, held] { ran = true; });
  }
  EXPECT_EQ(held.use_count(), 1);
  std::this_thread::sleep_for(5ms);
  loop_.drain();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace norvale
