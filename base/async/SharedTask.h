#pragma once

#include <algorithm>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Resumption.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"

namespace norvale {

namespace detail {
template <class T>
struct SharedTaskState {
  using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Value> value;
  std::exception_ptr error;
  bool finished = false;
  std::vector<std::shared_ptr<Resumption>> waiters;
  TaskHandle handle;

  void finish() {
    finished = true;
    auto resumptions = std::move(waiters);
    waiters.clear();
    for (auto& resumption : resumptions)
      if (resumption->claim()) resumption->resumeLater();
  }
};

template <class T>
Task<void> runShared(std::shared_ptr<SharedTaskState<T>> state, Task<T> task) {
  // When the scope destroys this frame before the task finished, the
  // awaiters learn it as a cancellation rather than waiting for ever.
  struct Abandoned {
    SharedTaskState<T>* state;
    ~Abandoned() {
      if (state->finished) return;
      state->error = std::make_exception_ptr(CancellationError());
      state->finish();
    }
  } abandoned{state.get()};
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
  state->finish();
}
}  // namespace detail

// One result awaited by many: the task runs once, in the scope it was
// started in, and every awaiter, present or later, gets a copy of its value
// or its error. Awaiting does not cancel the task, and an awaiter's own
// cancellation does not cut its wait short: the single-flight work other
// callers depend on finishes for all of them. Main thread only.
template <class T = void>
class SharedTask {
 public:
  SharedTask() = default;
  SharedTask(TaskScope& scope, Task<T> task)
      : state_(std::make_shared<detail::SharedTaskState<T>>()) {
    state_->handle = scope.spawn(detail::runShared<T>(state_, std::move(task)));
    if (state_->handle.isFinished() && !state_->finished) {
      // The scope is closing and refused the task.
      state_->error = std::make_exception_ptr(CancellationError());
      state_->finished = true;
    }
  }

  bool isValid() const { return static_cast<bool>(state_); }
  bool isFinished() const { return state_ && state_->finished; }
  void cancel() const {
    if (state_) state_->handle.cancel();
  }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<detail::SharedTaskState<T>> state)
        : state_(std::move(state)) {}
    Awaiter(Awaiter&&) noexcept = default;
    ~Awaiter() {
      if (!resumption_) return;
      resumption_->abandon();
      auto& waiters = state_->waiters;
      waiters.erase(std::remove(waiters.begin(), waiters.end(), resumption_), waiters.end());
    }
    bool await_ready() const noexcept { return state_->finished; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> awaiting) {
      resumption_ =
          std::make_shared<detail::Resumption>(awaiting, *awaiting.promise().context().executor);
      state_->waiters.push_back(resumption_);
    }
    T await_resume() const {
      if (state_->error) std::rethrow_exception(state_->error);
      if constexpr (!std::is_void_v<T>) return *state_->value;
    }

   private:
    std::shared_ptr<detail::SharedTaskState<T>> state_;
    std::shared_ptr<detail::Resumption> resumption_;
  };
  Awaiter operator co_await() const { return Awaiter(state_); }

 private:
  std::shared_ptr<detail::SharedTaskState<T>> state_;
};

}  // namespace norvale
