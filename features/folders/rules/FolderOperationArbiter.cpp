/*
 * Each call to perform parks its caller as a Job in queue_, holding the Completion that will
 * resume it. pump picks the next Job and spawns run, which awaits the work, settles the Completion
 * and calls pump again. running_ is the single slot that links them: pump fills it before spawning
 * and run frees it after settling.
 */
#include "features/folders/rules/FolderOperationArbiter.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

namespace norvale {

namespace {

std::exception_ptr retired() {
  return std::make_exception_ptr(FolderOperationFailure(FolderOperationFailure::Kind::retired));
}

}  // namespace

std::optional<FolderOperationArbiter::Priority> FolderOperationArbiter::priorityFromRawValue(
    int raw) {
  switch (raw) {
    case 0:
      return Priority::background;
    case 1:
      return Priority::explicitRead;
    case 2:
      return Priority::mutation;
    default:
      return std::nullopt;
  }
}

FolderOperationArbiter::FolderOperationArbiter(Executor& executor) : scope_(executor) {}

FolderOperationArbiter::~FolderOperationArbiter() {
  retireQueued();
  if (runningResult_) runningResult_->reject(retired());
}

Task<nlohmann::json> FolderOperationArbiter::perform(Priority priority, Predicate current,
                                                     Work work) {
  return perform(
      priority, std::move(current), [] { return true; }, std::move(work));
}

Task<nlohmann::json> FolderOperationArbiter::perform(Priority priority, Predicate current,
                                                     Predicate ready, Work work) {
  // The checks run in this order so that a cancelled caller's predicate is not asked, and a caller
  // whose context is gone gets retired rather than queueFull.
  co_await checkCancellation();
  if (!current()) std::rethrow_exception(retired());
  if (queue_.size() >= kMaximumQueued)
    throw FolderOperationFailure(FolderOperationFailure::Kind::queueFull);
  Job job{++sequence_, priority, std::move(current), std::move(ready), std::move(work), {}};
  co_return co_await CompletionAwaiter<nlohmann::json>(
      [this, &job](Completion<nlohmann::json> completion, const TaskContext&) {
        // The completion has to be in the job before pump sees it, since pump may reject through
        // it at once.
        job.result.emplace(std::move(completion));
        queue_.push_back(std::move(job));
        pump();
        // Once queued, the caller's cancellation does not withdraw it.
        return std::function<void()>();
      });
}

void FolderOperationArbiter::wake() {
  pump();
}

void FolderOperationArbiter::retireQueued() {
  std::vector<Job> taken = std::move(queue_);
  queue_.clear();
  for (Job& job : taken) job.result->reject(retired());
}

void FolderOperationArbiter::pump() {
  while (!running_ && !queue_.empty()) {
    // Sequences 1 background, 2 explicitRead, 3 mutation and 4 mutation come out as 3, 4, 2, 1.
    std::stable_sort(queue_.begin(), queue_.end(), [](const Job& a, const Job& b) {
      if (a.priority != b.priority)
        return static_cast<int>(a.priority) > static_cast<int>(b.priority);
      return a.sequence < b.sequence;
    });
    std::vector<Job> gone;
    std::vector<Job> kept;
    for (Job& job : queue_) (job.current() ? kept : gone).push_back(std::move(job));
    // queue_ is whole again before any caller is rejected.
    queue_ = std::move(kept);
    for (Job& job : gone) job.result->reject(retired());

    auto next =
        std::find_if(queue_.begin(), queue_.end(), [](const Job& job) { return job.ready(); });
    // Jobs remain but none is ready, so the slot stays free until wake or another perform pumps
    // again.
    if (next == queue_.end()) return;
    Job job = std::move(*next);
    queue_.erase(next);
    // Asked again because the ready predicates have run since the split above.
    if (!job.current()) {
      job.result->reject(retired());
      continue;
    }
    running_ = true;
    runningResult_ = job.result;
    scope_.spawn(run(std::move(job)));
    return;
  }
}

Task<void> FolderOperationArbiter::run(Job job) {
  std::exception_ptr error;
  std::optional<nlohmann::json> value;
  try {
    value.emplace(co_await job.work());
  } catch (...) {
    error = std::current_exception();
  }
  // An error from the work wins over a lost context, so the caller sees what was thrown.
  if (error)
    job.result->reject(error);
  else if (job.current())
    job.result->resolve(std::move(*value));
  else
    job.result->reject(retired());
  // Both are cleared before pump, whose loop would not start anything while running_ is set.
  runningResult_.reset();
  running_ = false;
  pump();
}

}  // namespace norvale
