#pragma once

#include <cstdint>

#include "base/async/MainLoopActivity.h"

typedef struct _GMainContext GMainContext;

namespace norvale {

class GLibExecutor;

// The main loop's activity from the executor's dispatch count and from the
// loop's polls: a poll that reports a ready descriptor counts as activity.
// Timers and idle sources of GTK or WebKit that never call into this
// application are not seen, which is the point: they change nothing the
// application holds.
//
// Installs its own poll function on the executor's context (passing every
// poll on to the one it found) and puts the old one back when destroyed;
// one at a time per context. Main thread only.
class GLibMainLoopActivity final : public MainLoopActivity {
 public:
  explicit GLibMainLoopActivity(const GLibExecutor& executor);
  ~GLibMainLoopActivity() override;
  GLibMainLoopActivity(const GLibMainLoopActivity&) = delete;
  GLibMainLoopActivity& operator=(const GLibMainLoopActivity&) = delete;

  void mark() override;
  bool quietSinceMark() const override;

 private:
  const GLibExecutor& executor_;
  GMainContext* context_;
  bool marked_ = false;
  std::uint64_t markedDispatches_ = 0;
  std::uint64_t markedReadyPolls_ = 0;
};

}  // namespace norvale
