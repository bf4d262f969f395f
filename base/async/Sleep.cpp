/*
 * Turns executor jobs and timers into awaitables: each awaiter's start function schedules a
 * callback that resolves the completion, and returns the hook for cancellation.
 */
#include "base/async/Sleep.h"

#include "base/async/CancellationError.h"
#include "base/async/Executor.h"

namespace norvale {

CompletionAwaiter<void> sleepFor(ClockKind clock, Nanoseconds duration) {
  return CompletionAwaiter<void>(
      [clock, duration](Completion<void> completion, const TaskContext& context) {
        Executor& executor = *context.executor;
        Executor::TimerID timer =
            executor.postAfter(clock, duration, [completion] { completion.resolve(); });
        return std::function<void()>([completion, &executor, timer] {
          // Disarms the timer before rejecting, so no timer outlives a cancelled sleep.
          executor.cancel(timer);
          completion.reject(std::make_exception_ptr(CancellationError()));
        });
      });
}

CompletionAwaiter<void> yieldNow() {
  return CompletionAwaiter<void>([](Completion<void> completion, const TaskContext& context) {
    context.executor->post([completion] { completion.resolve(); });
    // An empty hook: cancellation has nothing here to undo.
    return std::function<void()>();
  });
}

}  // namespace norvale
