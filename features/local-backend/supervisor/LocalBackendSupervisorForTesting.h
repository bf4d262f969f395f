#pragma once

#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "features/local-backend/records/LocalBackendSupervisorClock.h"
#include "features/local-backend/supervisor/LocalBackendOperationJournal.h"
#include "features/local-backend/supervisor/LocalBackendRuntimeDriver.h"

namespace norvale {

// Calls that wait, in order of arrival, until the test answers them.
template <class T>
class StepGateForTesting {
 public:
  CompletionAwaiter<T> next() {
    return CompletionAwaiter<T>([this](Completion<T> completion, const TaskContext&) {
      waiting_.push_back(std::move(completion));
      return std::function<void()>();
    });
  }
  std::size_t waiting() const { return waiting_.size(); }
  template <class U = T>
  void answer(U value) {
    takeOldest().resolve(std::move(value));
  }
  void answer() { takeOldest().resolve(); }
  void fail() {
    takeOldest().reject(std::make_exception_ptr(std::runtime_error("scripted failure")));
  }

 private:
  Completion<T> takeOldest() {
    if (waiting_.empty()) throw std::logic_error("no call is waiting");
    Completion<T> oldest = std::move(waiting_.front());
    waiting_.pop_front();
    return oldest;
  }
  std::deque<Completion<T>> waiting_;
};

// A journal whose load answers at once (or fails) and whose reserve and
// record calls wait for the test, unless answers are set in advance.
class ScriptedJournalForTesting final : public LocalBackendOperationJournal {
 public:
  std::optional<LocalBackendOperationSnapshot> loaded;
  bool loadFails = false;
  // When set, every reserve is answered with it at once.
  std::optional<LocalBackendReservation> reserveAnswer;
  // When set, every record succeeds at once.
  bool recordAtOnce = true;
  StepGateForTesting<LocalBackendReservation> reserves;
  StepGateForTesting<void> records;
  std::vector<LocalBackendOperationSnapshot> recorded;
  int reserveCalls = 0;

  Task<std::optional<LocalBackendOperationSnapshot>> load(LocalBackendWorkDeadline) override;
  Task<LocalBackendReservation> reserve(const LocalBackendReservedOperation&,
                                        LocalBackendWorkDeadline) override;
  Task<void> record(const LocalBackendOperationSnapshot& snapshot,
                    const LocalBackendReservedOperation&, LocalBackendWorkDeadline) override;
};

// A driver whose run and observe calls wait for the test; it keeps the
// progress function of the latest run.
class ScriptedDriverForTesting final : public LocalBackendRuntimeDriver {
 public:
  StepGateForTesting<LocalBackendOperationSnapshot> runs;
  StepGateForTesting<LocalBackendOperationSnapshot> observations;
  std::optional<LocalBackendReservedOperation> running;
  Progress progress;
  int runCalls = 0;
  int observeCalls = 0;
  std::optional<double> lastObserveDeadline;

  Task<LocalBackendOperationSnapshot> run(const LocalBackendReservedOperation& operation,
                                          Progress progress) override;
  Task<LocalBackendOperationSnapshot> observe(const LocalBackendReservedOperation& operation,
                                              LocalBackendWorkDeadline deadline) override;
};

// The uptime of a manual executor plus an offset a test can jump, so that a
// step can land exactly after a deadline.
class SteppedClockForTesting {
 public:
  explicit SteppedClockForTesting(ManualExecutor& executor) : executor_(executor) {}
  LocalBackendSupervisorClock clock();
  void jump(double seconds) { *offset_ += seconds; }

 private:
  ManualExecutor& executor_;
  std::shared_ptr<double> offset_ = std::make_shared<double>(0);
};

}  // namespace norvale
