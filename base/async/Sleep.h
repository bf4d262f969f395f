#pragma once

#include "base/async/Clock.h"
#include "base/async/Completion.h"

namespace norvale {

// Suspends the running task for `duration` on `clock`. Ends early with
// CancellationError when the task is cancelled (also when it already was).
CompletionAwaiter<void> sleepFor(ClockKind clock, Nanoseconds duration);

// Lets every job already posted to the executor run before continuing.
CompletionAwaiter<void> yieldNow();

}  // namespace norvale
