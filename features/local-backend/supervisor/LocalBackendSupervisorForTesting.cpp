/*
 * Lets tests decide when and how the supervisor's journal, driver and clock answer. Calls are
 * counted or their arguments kept, and most then suspend on next() until the test supplies an
 * outcome. Time is the executor's uptime plus an offset.
 */
#include "features/local-backend/supervisor/LocalBackendSupervisorForTesting.h"

#include <chrono>
#include <cmath>

#include "base/async/CancellationError.h"
#include "base/async/Sleep.h"

namespace norvale {

Task<std::optional<LocalBackendOperationSnapshot>> ScriptedJournalForTesting::load(
    LocalBackendWorkDeadline) {
  if (loadFails) throw std::runtime_error("journal unreadable");
  co_return loaded;
}

Task<LocalBackendReservation> ScriptedJournalForTesting::reserve(
    const LocalBackendReservedOperation&, LocalBackendWorkDeadline) {
  ++reserveCalls;
  // A preset answer serves every call at once; without one, each call waits for its own.
  if (reserveAnswer) co_return *reserveAnswer;
  co_return co_await reserves.next();
}

Task<void> ScriptedJournalForTesting::record(const LocalBackendOperationSnapshot& snapshot,
                                             const LocalBackendReservedOperation&,
                                             LocalBackendWorkDeadline) {
  // Copied before the wait, since the reference might not outlive it; a wait that throws leaves
  // nothing in recorded.
  LocalBackendOperationSnapshot copy = snapshot;
  if (!recordAtOnce) co_await records.next();
  recorded.push_back(std::move(copy));
}

Task<LocalBackendOperationSnapshot> ScriptedDriverForTesting::run(
    const LocalBackendReservedOperation& operation, Progress report) {
  ++runCalls;
  running = operation;
  // Stored before suspending, so a test can send reports while the run is pending.
  progress = std::move(report);
  co_return co_await runs.next();
}

Task<LocalBackendOperationSnapshot> ScriptedDriverForTesting::observe(
    const LocalBackendReservedOperation& operation, LocalBackendWorkDeadline deadline) {
  ++observeCalls;
  running = operation;
  lastObserveDeadline = deadline.end();
  co_return co_await observations.next();
}

LocalBackendSupervisorClock SteppedClockForTesting::clock() {
  auto now = [&executor = executor_, offset = offset_] {
    return std::chrono::duration<double>(executor.clock().now(ClockKind::uptime)).count() + *offset;
  };
  auto waitUntil = [now](double time) -> Task<void> {
    const double remaining = time - now();
    if (!(remaining > 0)) co_return;
    try {
      // Rounding up avoids waking a fraction early. With 400 s left, a looping caller sleeps 160,
      // 160 and 80 s.
      co_await sleepFor(ClockKind::uptime, std::chrono::nanoseconds(static_cast<std::int64_t>(
                                               std::ceil(std::min(remaining, 160.0) * 1e9))));
    } catch (const CancellationError&) {
    }
  };
  return LocalBackendSupervisorClock(now, waitUntil);
}

}  // namespace norvale
