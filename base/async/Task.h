#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/async/Cancellation.h"

namespace norvale {

class Executor;

// What a running task carries down into every coroutine it awaits: the
// executor it resumes on and its cancellation flag. A coroutine awaited with
// `co_await` is part of the same task and shares both.
struct TaskContext {
  Executor* executor = nullptr;
  std::shared_ptr<CancellationState> cancellation;
};

template <class T = void>
class Task;

namespace detail {

class TaskPromiseBase {
 public:
  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
      TaskPromiseBase& promise = handle.promise();
      if (promise.continuation_) return promise.continuation_;
      if (promise.onFinished_) {
        // The hook may destroy this very frame; nothing of it is touched after.
        auto onFinished = std::move(promise.onFinished_);
        onFinished();
      }
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }

  void unhandled_exception() noexcept { exception_ = std::current_exception(); }

  const TaskContext& context() const noexcept { return context_; }

  // Used by whoever starts a task that nobody awaits (a task scope, a shared
  // task, a deadline race).
  void setContext(TaskContext context) noexcept { context_ = std::move(context); }
  void setContinuation(std::coroutine_handle<> continuation) noexcept {
    continuation_ = continuation;
  }
  void setOnFinished(std::function<void()> onFinished) noexcept {
    onFinished_ = std::move(onFinished);
  }
  std::exception_ptr exception() const noexcept { return exception_; }

 protected:
  std::coroutine_handle<> continuation_;
  std::function<void()> onFinished_;
  TaskContext context_;
  std::exception_ptr exception_;
};

template <class T>
class TaskPromise final : public TaskPromiseBase {
 public:
  Task<T> get_return_object() noexcept;

  template <class U>
  requires std::is_convertible_v<U&&, T>
  void return_value(U&& value) { value_.emplace(std::forward<U>(value)); }

  T takeResult() {
    if (exception_) std::rethrow_exception(exception_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class TaskPromise<void> final : public TaskPromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void takeResult() {
    if (exception_) std::rethrow_exception(exception_);
  }
};

}  // namespace detail

// A lazy, move-only coroutine. Nothing runs until it is awaited (or handed to
// a TaskScope); then it runs on the awaiting task's executor under the
// awaiting task's cancellation. Its result or exception passes to the
// awaiter. Destroying an unfinished Task destroys its frame, and with it every
// coroutine it is awaiting.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  explicit Task(Handle handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool isValid() const noexcept { return static_cast<bool>(handle_); }

  class Awaiter {
   public:
    explicit Awaiter(Handle handle) noexcept : handle_(handle) {}
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> awaiting) noexcept {
      handle_.promise().setContext(awaiting.promise().context());
      handle_.promise().setContinuation(awaiting);
      return handle_;
    }
    T await_resume() { return handle_.promise().takeResult(); }

   private:
    Handle handle_;
  };
  Awaiter operator co_await() && noexcept { return Awaiter(handle_); }

  // For the few places that start a frame themselves (task scopes, shared
  // tasks, deadline races): the frame stays owned by this Task...
  Handle handle() const noexcept { return handle_; }
  // ...or passes to the caller, who must destroy it.
  Handle release() noexcept { return std::exchange(handle_, {}); }

 private:
  Handle handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

// `co_await currentCancellation()` gives the running task's token without
// suspending.
struct CurrentCancellation {
  CancellationToken token;
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> awaiting) noexcept {
    token = CancellationToken(awaiting.promise().context().cancellation);
    return false;
  }
  CancellationToken await_resume() noexcept { return std::move(token); }
};
inline CurrentCancellation currentCancellation() noexcept {
  return {};
}

// `co_await checkCancellation()` throws CancellationError when the running
// task was cancelled.
struct CheckCancellation {
  bool cancelled = false;
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> awaiting) noexcept {
    const auto& state = awaiting.promise().context().cancellation;
    cancelled = state && state->isCancelled();
    return false;
  }
  void await_resume() const;  // defined in Cancellation.cpp
};
inline CheckCancellation checkCancellation() noexcept {
  return {};
}

// `co_await currentExecutor()` gives the executor the running task resumes on.
struct CurrentExecutor {
  Executor* executor = nullptr;
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> awaiting) noexcept {
    executor = awaiting.promise().context().executor;
    return false;
  }
  Executor& await_resume() const noexcept { return *executor; }
};
inline CurrentExecutor currentExecutor() noexcept {
  return {};
}

}  // namespace norvale
