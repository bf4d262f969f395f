/*
 * Either leaves the relaunch to the caller or spawns one polling task that holds it. pending_ and
 * waiting_ describe that task, and each request resets both before deciding.
 */
#include "features/settings/rules/UpdateRelaunchPostponer.h"

#include <chrono>
#include <utility>

#include "base/async/Sleep.h"

namespace norvale {

UpdateRelaunchPostponer::UpdateRelaunchPostponer(Executor& executor,
                                                 std::function<bool()> isRecording)
    : isRecording_(std::move(isRecording)), scope_(executor) {}

bool UpdateRelaunchPostponer::postpone(std::function<void()> relaunch) {
  std::exchange(pending_, TaskHandle()).cancel();
  waiting_ = false;
  if (!isRecording_()) return false;
  waiting_ = true;
  pending_ = scope_.spawn(waitThenRelaunch(std::move(relaunch)));
  return true;
}

Task<void> UpdateRelaunchPostponer::waitThenRelaunch(std::function<void()> relaunch) {
  // A cancelled sleep throws CancellationError: the task ends without
  // relaunching.
  while (isRecording_()) co_await sleepFor(ClockKind::uptime, std::chrono::seconds(1));
  // The loop can end without a sleep having noticed a cancellation, so it is tested again before
  // shared state changes.
  const CancellationToken cancellation = co_await currentCancellation();
  if (cancellation.isCancelled()) co_return;
  // Cleared before the call, because a relaunch that calls postpone() would otherwise cancel the
  // task it runs in.
  pending_ = TaskHandle();
  waiting_ = false;
  relaunch();
}

}  // namespace norvale
