/*
 * Runs a serial queue on its real thread and clock, checking job order, timer order and shutdown.
 * The test thread posts work, then blocks on a promise that a job fulfils; that hand-over is what
 * lets it read plain variables the jobs wrote.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/async/SerialQueue.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsJobsInOrderOnItsOwnThread) {
  SerialQueue queue("test");
  std::vector<int> ran;
  std::promise<void> done;
  std::thread::id jobThread;
  for (int i = 0; i < 100; ++i) queue.post([&, i] { ran.push_back(i); });
  queue.post([&] {
    jobThread = std::this_thread::get_id();
    EXPECT_TRUE(queue.isCurrent());
    done.set_value();
  });
  // The five-second limit turns a stuck queue into a failure instead of a hang.
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_NE(jobThread, std::this_thread::get_id());
  EXPECT_FALSE(queue.isCurrent());
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
}

TEST(SerialQueue, TimersFireInDeadlineOrderAndNotAfterCancel) {
  SerialQueue queue("timers");
  std::vector<int> fired;
  std::promise<void> done;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration lastAt{};
  // Posted before the shorter timer, so posting order alone would give {2, 1}.
  queue.postAfter(ClockKind::uptime, 60ms, [&] {
    fired.push_back(2);
    lastAt = std::chrono::steady_clock::now() - start;
    done.set_value();
  });
  queue.postAfter(ClockKind::uptime, 20ms, [&] { fired.push_back(1); });
  // Due before both others: if cancelling had no effect, fired would be {99, 1, 2}.
  auto cancelled = queue.postAfter(ClockKind::uptime, 10ms, [&] { fired.push_back(99); });
  queue.cancel(cancelled);
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  EXPECT_GE(lastAt, 60ms);
}

TEST(SerialQueue, DestructionDropsPendingWorkAndWaitsForTheRunningJob) {
  std::atomic<bool> finished{false};
  std::atomic<int> laterRan{0};
  std::promise<void> started;
  {
    SerialQueue queue("shutdown");
    queue.post([&] {
      started.set_value();
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    queue.post([&] { ++laterRan; });
    // Comes due during the 50 ms sleep, while the first job still occupies the queue.
    queue.postAfter(ClockKind::uptime, 10ms, [&] { ++laterRan; });
    // Without this wait the queue could be destroyed before the first job began, leaving finished
    // false.
    started.get_future().wait();
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(laterRan, 0);
}

}  // namespace
}  // namespace norvale
