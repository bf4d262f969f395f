#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/folders/rules/FolderOperationFailure.h"

namespace norvale {

class Executor;

// Runs the folder-related service operations (folder reads and writes, the
// folder documents' calls, the home list's multi-note panels, the folder
// catalogue reads) one at a time: writes before user-asked reads before
// background reads, first in first out within a priority. A waiting
// operation whose caller's context is gone is dropped instead of sent, and
// one that finishes after its context went is reported as retired although
// the service may have applied it.
//
// One instance for the whole run, shared by reference. Main thread only:
// `current` and `ready` are called there, possibly many times per
// operation, and must be cheap and free of side effects; the pump never
// waits. Every caller is resumed exactly once.
class FolderOperationArbiter {
 public:
  enum class Priority { background = 0, explicitRead = 1, mutation = 2 };
  static std::optional<Priority> priorityFromRawValue(int raw);

  using Predicate = std::function<bool()>;
  using Work = std::function<Task<nlohmann::json>()>;

  // At most this many operations wait (the running one does not count).
  static constexpr std::size_t kMaximumQueued = 128;

  explicit FolderOperationArbiter(Executor& executor);
  ~FolderOperationArbiter();
  FolderOperationArbiter(const FolderOperationArbiter&) = delete;
  FolderOperationArbiter& operator=(const FolderOperationArbiter&) = delete;

  // Runs `work` when its turn comes and `ready()` holds, and gives its
  // result. Throws CancellationError when the calling task is already
  // cancelled (a queued operation is not withdrawn by a later cancellation),
  // FolderOperationFailure, or whatever `work` threw.
  Task<nlohmann::json> perform(Priority priority, Predicate current, Predicate ready, Work work);
  Task<nlohmann::json> perform(Priority priority, Predicate current, Work work);

  // Looks again whether a waiting operation may start.
  void wake();
  // Fails every waiting operation as retired; a running one goes on.
  void retireQueued();
  bool hasInFlight() const { return running_; }
  std::size_t queuedCountForTesting() const { return queue_.size(); }

 private:
  struct Job {
    std::int64_t sequence = 0;
    Priority priority = Priority::background;
    Predicate current;
    Predicate ready;
    Work work;
    std::optional<Completion<nlohmann::json>> result;
  };

  void pump();
  Task<void> run(Job job);

  std::vector<Job> queue_;
  // The running operation's caller, told it was retired if the arbiter goes
  // before the operation ends.
  std::optional<Completion<nlohmann::json>> runningResult_;
  std::int64_t sequence_ = 0;
  bool running_ = false;
  TaskScope scope_;
};

}  // namespace norvale
