/*
 * Runs an operation and a timer side by side and resumes the awaiting coroutine for whichever
 * finishes first. Awaiting starts both, and they share one RaceState, whose resumption can be
 * claimed once. The winner of that claim posts the resumption; the loser leaves the coroutine
 * alone. The awaiter then returns the value, rethrows the operation's error or throws
 * DeadlineExceededError.
 */
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "base/async/CancellationError.h"
#include "base/async/Clock.h"
#include "base/async/Executor.h"
#include "base/async/Resumption.h"
#include "base/async/Task.h"

namespace norvale {

namespace detail {
template <class T>
struct RaceState {
  using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
  // For a void operation this holds a bool that only marks completion, since an optional cannot
  // hold void.
  std::optional<Value> value;
  std::exception_ptr error;
  bool timedOut = false;
  std::shared_ptr<Resumption> resumption;
};

template <class T>
Task<void> runRacing(Task<T> operation, std::shared_ptr<RaceState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(operation);
      state->value.emplace(true);
    } else {
      state->value.emplace(co_await std::move(operation));
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  // Claimed only after the outcome is stored, so the resumed coroutine finds it there. If the
  // timer claimed first, the outcome stays unread because await_resume() checks timedOut before
  // anything else.
  if (state->resumption->claim()) state->resumption->resumeLater();
}

template <class T>
class DeadlineAwaiter {
 public:
  DeadlineAwaiter(ClockKind clock, Nanoseconds timeout, Task<T> operation)
      : clock_(clock), timeout_(timeout), operation_(std::move(operation)) {}
  DeadlineAwaiter(const DeadlineAwaiter&) = delete;
  ~DeadlineAwaiter() {
    if (executor_ && timer_ != 0) executor_->cancel(timer_);
    if (state_ && state_->resumption) state_->resumption->abandon();
    // Destroying the runner destroys the operation's frame if it is still
    // suspended; its own awaiters drop whatever completes later.
  }

  bool await_ready() const noexcept { return false; }

  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> awaiting) {
    const TaskContext& context = awaiting.promise().context();
    executor_ = context.executor;
    state_ = std::make_shared<RaceState<T>>();
    state_->resumption = std::make_shared<Resumption>(awaiting, *executor_);
    // A cancellation state of its own lets the deadline cancel the operation without cancelling
    // the awaiting task; the link below passes cancellation down from the parent.
    auto cancellation = std::make_shared<CancellationState>();
    if (context.cancellation)
      parentLink_ = context.cancellation->onCancel([cancellation] { cancellation->cancel(); });
    timer_ = executor_->postAfter(clock_, timeout_, [state = state_, cancellation] {
      if (!state->resumption->claim()) return;
      state->timedOut = true;
      cancellation->cancel();
      state->resumption->resumeLater();
    });
    runner_ = runRacing<T>(std::move(operation_), state_);
    // The context must be set before the first resume, as the operation may run at once, even to
    // its end. That is fine here, because resumeLater() posts instead of resuming the awaiting
    // coroutine inline.
    runner_.handle().promise().setContext(TaskContext{executor_, cancellation});
    runner_.handle().resume();
  }

  T await_resume() {
    executor_->cancel(timer_);
    // Zero tells the destructor that no timer is left to cancel.
    timer_ = 0;
    parentLink_.reset();
    if (state_->timedOut) throw DeadlineExceededError();
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  ClockKind clock_;
  Nanoseconds timeout_;
  Task<T> operation_;
  Executor* executor_ = nullptr;
  Executor::TimerID timer_ = 0;
  std::shared_ptr<RaceState<T>> state_;
  CancellationRegistration parentLink_;
  Task<void> runner_;
};
}  // namespace detail

// Races `operation` against a deadline `timeout` from now on `clock`. When
// the deadline comes first the operation is cancelled and abandoned, and
// DeadlineExceededError is thrown. Cancelling the running task cancels the
// operation too.
template <class T>
Task<T> withDeadline(ClockKind clock, Nanoseconds timeout, Task<T> operation) {
  co_return co_await detail::DeadlineAwaiter<T>(clock, timeout, std::move(operation));
}

}  // namespace norvale
