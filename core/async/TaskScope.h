#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

#include "core/async/Task.h"

namespace norvale {

class Executor;

namespace detail {
struct RootTask;
struct TaskScopeCore;
}  // namespace detail

// A handle on one task started in a TaskScope. It does not keep the task
// alive: once the task finished or its scope was destroyed, cancel() does
// nothing and isFinished() is true.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::weak_ptr<detail::RootTask> root) : root_(std::move(root)) {}

  void cancel() const;
  bool isCancelled() const;
  bool isFinished() const;

 private:
  std::weak_ptr<detail::RootTask> root_;
};

// Owns the tasks an object starts. Each task gets its own cancellation flag
// and starts in a later job on the executor. Destroying the scope cancels
// every task still running and destroys its frame, and with it every
// coroutine it was awaiting; completions that arrive afterwards are dropped.
//
// Main thread only. An owner must not be destroyed from inside one of its
// own running tasks: post the destruction instead.
class TaskScope {
 public:
  // Called with an error (other than CancellationError) that a task let
  // escape. Without a handler the error is written to standard error.
  using ErrorHandler = std::function<void(std::exception_ptr)>;

  explicit TaskScope(Executor& executor);
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  TaskHandle spawn(Task<void> task, ErrorHandler onError = {});
  void cancelAll();
  std::size_t activeCount() const;
  Executor& executor() const;

 private:
  std::shared_ptr<detail::TaskScopeCore> core_;
};

}  // namespace norvale
