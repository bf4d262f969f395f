/*
 * Checks how PacedJob spaces its runs, using a ManualExecutor and run times relative to the start.
 * One test walks a single timeline through immediate, delayed and covered runs; the other destroys
 * the object while a run waits.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/PacedJob.h"

namespace norvale {
namespace pacedjobtest {

using namespace std::chrono_literals;

TEST(PacedJobTest, RunsAtMostOncePerIntervalAndNeverDropsTheLastRequest) {
  ManualExecutor executor;
  std::vector<Nanoseconds> runs;
  const Nanoseconds start = executor.clock().now(ClockKind::continuous);
  PacedJob paced(executor, 250ms,
                 [&] { runs.push_back(executor.now(ClockKind::continuous) - start); });

  paced.request();  // the first runs at once
  paced.request();
  paced.request();
  EXPECT_TRUE(paced.waiting());
  executor.advance(249ms);
  EXPECT_EQ(runs, (std::vector<Nanoseconds>{0ms}));
  executor.advance(1ms);
  EXPECT_EQ(runs, (std::vector<Nanoseconds>{0ms, 250ms}));
  EXPECT_FALSE(paced.waiting());

  executor.advance(400ms);  // quiet for longer than the interval
  paced.request();
  EXPECT_EQ(runs.back(), 650ms);

  // Covered by another update: the waiting run goes, the interval restarts.
  executor.advance(100ms);
  // At 750 ms, 100 ms after the last run, this waits for 900 ms; ran() drops that run and counts
  // the interval from 750 ms.
  paced.request();
  paced.ran();
  EXPECT_FALSE(paced.waiting());
  executor.advance(1s);
  EXPECT_EQ(runs.size(), 3u);
  paced.request();
  EXPECT_EQ(runs.back(), 1750ms);
  executor.advance(10ms);
  // Moves the interval's start to 1760 ms, so the request below runs at 2010 ms, not at 2000 ms.
  paced.ran();
  paced.request();
  executor.advance(249ms);
  EXPECT_EQ(runs.size(), 4u);
  executor.advance(1ms);
  EXPECT_EQ(runs.back(), 2010ms);
}

TEST(PacedJobTest, AWaitingRunDiesWithIt) {
  ManualExecutor executor;
  int runs = 0;
  auto paced = std::make_unique<PacedJob>(executor, 250ms, [&] { ++runs; });
  paced->request();
  // The first request ran at once; this one leaves a timer pending for the reset to cancel.
  paced->request();
  paced.reset();
  executor.advance(1s);
  EXPECT_EQ(runs, 1);
}

}  // namespace pacedjobtest
}  // namespace norvale
