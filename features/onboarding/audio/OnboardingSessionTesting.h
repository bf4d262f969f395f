#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/async/Task.h"
#include "base/check/ExceptionAs.h"
#include "features/onboarding/audio/OnboardingAudioPermissionFailure.h"
#include "features/recording/devices/SystemAudioCleanupClock.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

// A cleanup clock on the manual executor's continuous clock.
inline SystemAudioCleanupClock manualCleanupClock(ManualExecutor& executor) {
  SystemAudioCleanupClock clock;
  clock.now = [&executor] {
    return static_cast<std::uint64_t>(executor.clock().now(ClockKind::continuous).count());
  };
  clock.alarm = [&executor, now = clock.now](std::uint64_t deadline,
                                             std::function<void()> handler) {
    std::uint64_t current = now();
    auto delay =
        Nanoseconds(deadline > current ? static_cast<std::int64_t>(deadline - current) : 0);
    auto id = executor.postAfter(ClockKind::continuous, delay, std::move(handler));
    return std::function<void()>([&executor, id] { executor.cancel(id); });
  };
  return clock;
}

// The main thread and the control queue of a test, both manual: settle()
// runs them until neither has work; pump() also moves virtual time on in
// 10 ms steps until `done` holds (true) or `limit` has passed (false).
struct TwoQueues {
  ManualExecutor main;
  ManualExecutor queue;

  void settle() {
    while (main.runUntilIdle() + queue.runUntilIdle() > 0) {
    }
  }
  bool pump(const std::function<bool()>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(200)) {
    for (std::chrono::milliseconds waited{0}; waited <= limit;
         waited += std::chrono::milliseconds(10)) {
      settle();
      if (done()) return true;
      main.advance(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// The end of a task the test spawned: done, and its error if any.
struct TaskOutcome {
  bool done = false;
  std::exception_ptr error;
};

inline Task<void> recordOutcome(Task<void> task, TaskOutcome& outcome) {
  try {
    co_await std::move(task);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.done = true;
}

// The check code of an error: an onboarding failure's code, an audio
// capture failure's case name, "CancellationError", or "" for none.
inline std::string codeOf(const std::exception_ptr& error) {
  if (!error) return "";
  if (const auto* failure = exceptionAs<OnboardingAudioPermissionFailure>(error))
    return failure->code();
  if (const auto* failure = exceptionAs<AudioCaptureFailure>(error))
    return std::string(failure->code());
  if (isCancellation(error)) return "CancellationError";
  return "other";
}

inline std::optional<OnboardingAudioPermissionFailure> onboardingFailure(
    const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<OnboardingAudioPermissionFailure>(error)) return *failure;
  return std::nullopt;
}

}  // namespace norvale
