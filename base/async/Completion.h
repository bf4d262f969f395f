#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/async/Cancellation.h"
#include "base/async/Resumption.h"
#include "base/async/Task.h"

namespace norvale {

namespace detail {
template <class T>
using CompletionValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct CompletionState {
  std::shared_ptr<Resumption> resumption;
  std::optional<CompletionValue<T>> value;
  std::exception_ptr error;
  std::function<void()> canceller;
  CancellationRegistration registration;
};
}  // namespace detail

// The completing side of an outside operation awaited by a task: a callback
// API (GIO, libsoup, a worker thread) keeps a copy and calls resolve() or
// reject() once. Any thread may complete; the first completion wins and the
// rest are ignored.
template <class T>
class Completion {
 public:
  explicit Completion(std::shared_ptr<detail::CompletionState<T>> state)
      : state_(std::move(state)) {}

  template <class U = T>
  requires(!std::is_void_v<U>) void resolve(U value) const {
    if (!state_->resumption->claim()) return;
    state_->value.emplace(std::move(value));
    state_->resumption->resumeLater();
  }
  template <class U = T>
  requires std::is_void_v<U>
  void resolve() const {
    if (!state_->resumption->claim()) return;
    state_->value.emplace();
    state_->resumption->resumeLater();
  }
  void reject(std::exception_ptr error) const {
    if (!state_->resumption->claim()) return;
    state_->error = std::move(error);
    state_->resumption->resumeLater();
  }
  bool isCompleted() const { return state_->resumption->isClaimed(); }

 private:
  std::shared_ptr<detail::CompletionState<T>> state_;
};

// Awaits an outside operation. `start` begins it, handing over the
// Completion, and returns how to cancel it (or an empty function when it
// cannot be cancelled). The canceller runs when the task is cancelled and
// when the awaiting frame is destroyed before completion; it should end the
// operation, and may complete it with a CancellationError.
template <class T>
class [[nodiscard]] CompletionAwaiter {
 public:
  using Starter = std::function<std::function<void()>(Completion<T>, const TaskContext&)>;

  explicit CompletionAwaiter(Starter start) : start_(std::move(start)) {}
  CompletionAwaiter(CompletionAwaiter&&) noexcept = default;
  CompletionAwaiter(const CompletionAwaiter&) = delete;
  ~CompletionAwaiter() {
    if (!state_ || !state_->resumption) return;
    state_->resumption->abandon();
    state_->registration.reset();
    // The canceller usually holds a Completion, and so this state: drop it
    // to break the cycle.
    auto canceller = std::move(state_->canceller);
    state_->canceller = nullptr;
    if (!state_->resumption->isClaimed() && canceller) canceller();
  }

  bool await_ready() const noexcept { return false; }

  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> awaiting) {
    const TaskContext& context = awaiting.promise().context();
    state_ = std::make_shared<detail::CompletionState<T>>();
    state_->resumption = std::make_shared<detail::Resumption>(awaiting, *context.executor);
    state_->canceller = start_(Completion<T>(state_), context);
    if (context.cancellation && state_->canceller) {
      std::weak_ptr<detail::CompletionState<T>> weak = state_;
      state_->registration = context.cancellation->onCancel([weak] {
        auto state = weak.lock();
        if (state && !state->resumption->isClaimed()) state->canceller();
      });
    }
  }

  T await_resume() {
    state_->registration.reset();
    state_->canceller = nullptr;
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  Starter start_;
  std::shared_ptr<detail::CompletionState<T>> state_;
};

}  // namespace norvale
