#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/async/Task.h"

namespace norvale {

class Executor;

namespace detail {
struct RootTask;
struct TaskScopeCore;
template <class T>
class ScopeRunAwaiter;
// Posts `resume` to `executor` (kept out of line: Executor is only declared here).
void postResumption(Executor& executor, std::function<void()> resume);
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
  friend class TaskScope;
  template <class T>
  friend class detail::ScopeRunAwaiter;
  // Takes the task out of its scope and destroys its frame now.
  void destroy() const;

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

  // Runs `task` for the task that awaits the result: it starts at once,
  // inside the co_await, is cancelled when the awaiting task is, and hands
  // its result or error straight to the awaiting task as it ends. Its frame
  // belongs to this scope, though, so an owner can lend out work that
  // touches the owner: destroying the scope destroys the frame on the spot,
  // and the awaiting task then resumes, in a later job, with `whenDestroyed`
  // (a CancellationError when empty). Destroying the awaiting task destroys
  // the frame too. A closing scope refuses the task the same way.
  template <class T>
  Task<T> run(Task<T> task, std::exception_ptr whenDestroyed = {});

  void cancelAll();
  std::size_t activeCount() const;
  Executor& executor() const;

 private:
  template <class T>
  friend class detail::ScopeRunAwaiter;
  // Adds the task under `cancellation` and runs it now, up to its first
  // suspension; when it ends later, `continuation` runs in its place and the
  // task stays in the scope until its handle destroys it. An empty handle
  // when the scope is closing.
  TaskHandle startNow(Task<void> task, std::shared_ptr<CancellationState> cancellation,
                      std::coroutine_handle<> continuation);
  TaskHandle add(Task<void> task, std::shared_ptr<CancellationState> cancellation,
                 ErrorHandler onError);

  std::shared_ptr<detail::TaskScopeCore> core_;
};

namespace detail {

template <class T>
struct ScopeRunState {
  using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Value> value;
  std::exception_ptr error;
  std::exception_ptr whenDestroyed;
  std::coroutine_handle<> awaiting;
  Executor* executor = nullptr;
  bool finished = false;
  // Set while the awaiter starts the task: an end reached then resumes the
  // awaiter from await_suspend.
  bool starting = true;
  // The awaiting frame was destroyed: nothing may resume it.
  bool awaiterGone = false;
};

// The frame was destroyed before the task ended (its scope went, or it was
// refused): the awaiter learns it in a later job, never inside the
// destruction that caused it.
template <class T>
void resumeDestroyed(const std::shared_ptr<ScopeRunState<T>>& state) {
  if (state->finished) return;
  state->finished = true;
  state->error =
      state->whenDestroyed ? state->whenDestroyed : std::make_exception_ptr(CancellationError());
  if (state->starting || state->awaiterGone) return;
  postResumption(*state->executor, [state] {
    if (!state->awaiterGone) state->awaiting.resume();
  });
}

template <class T>
Task<void> runForAwaiter(std::shared_ptr<ScopeRunState<T>> state, Task<T> task) {
  struct Destroyed {
    const std::shared_ptr<ScopeRunState<T>>& state;
    ~Destroyed() { resumeDestroyed(state); }
  } destroyed{state};
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->value.emplace(true);
    } else {
      state->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  // The frame's end hands over to the awaiter (its continuation).
  state->finished = true;
}

template <class T>
class ScopeRunAwaiter {
 public:
  ScopeRunAwaiter(TaskScope& scope, Task<T> task, std::exception_ptr whenDestroyed)
      : scope_(scope), task_(std::move(task)), whenDestroyed_(std::move(whenDestroyed)) {}
  ScopeRunAwaiter(const ScopeRunAwaiter&) = delete;
  ~ScopeRunAwaiter() {
    if (!state_) return;
    link_.reset();
    state_->awaiterGone = true;
    handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }

  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> awaiting) {
    const TaskContext& context = awaiting.promise().context();
    state_ = std::make_shared<ScopeRunState<T>>();
    state_->whenDestroyed = std::move(whenDestroyed_);
    state_->awaiting = awaiting;
    state_->executor = context.executor;
    auto cancellation = std::make_shared<CancellationState>();
    if (context.cancellation)
      link_ = context.cancellation->onCancel([cancellation] { cancellation->cancel(); });
    handle_ = scope_.startNow(runForAwaiter<T>(state_, std::move(task_)), std::move(cancellation),
                              awaiting);
    // Refused by a closing scope: the frame never ran.
    if (!state_->finished && handle_.isFinished()) resumeDestroyed(state_);
    state_->starting = false;
    return !state_->finished;
  }

  T await_resume() {
    link_.reset();
    // The finished frame waits at its end; it goes before the awaiter goes on.
    handle_.destroy();
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  TaskScope& scope_;
  Task<T> task_;
  std::exception_ptr whenDestroyed_;
  std::shared_ptr<ScopeRunState<T>> state_;
  CancellationRegistration link_;
  TaskHandle handle_;
};

}  // namespace detail

template <class T>
Task<T> TaskScope::run(Task<T> task, std::exception_ptr whenDestroyed) {
  co_return co_await detail::ScopeRunAwaiter<T>(*this, std::move(task), std::move(whenDestroyed));
}

}  // namespace norvale
