#pragma once

#include <functional>
#include <optional>

#include "base/async/Executor.h"

namespace norvale {

// Runs a job at most once per interval on the continuous clock. request()
// runs it at once when the last run is at least an interval ago, else once
// when the interval is over, however many requests came in between. ran()
// says the job's effect was had another way (a fuller update that covered
// it): a waiting run is dropped and the interval starts again. Main thread
// only; destroying it drops a waiting run.
class PacedJob {
 public:
  PacedJob(Executor& executor, Nanoseconds interval, std::function<void()> job);
  ~PacedJob();
  PacedJob(const PacedJob&) = delete;
  PacedJob& operator=(const PacedJob&) = delete;

  void request();
  void ran();
  bool waiting() const { return timer_ != 0; }

 private:
  void run();

  Executor& executor_;
  Nanoseconds interval_;
  std::function<void()> job_;
  std::optional<Nanoseconds> lastRun_;
  Executor::TimerID timer_ = 0;
};

}  // namespace norvale
