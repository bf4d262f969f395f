#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace norvale
