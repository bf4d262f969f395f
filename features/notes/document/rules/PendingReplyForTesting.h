#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Task.h"

namespace norvale {

// A reply a test hands out as a task and settles later, the way a service
// call or an editor hand-off settles: wait() suspends until the test calls
// resolve() or reject(); cancelling the waiting task fails it with
// CancellationError, as a transport does. One wait at a time. Main thread.
template <class T>
class PendingReplyForTesting {
 public:
  PendingReplyForTesting() : state_(std::make_shared<State>()) {}

  Task<T> wait() {
    ++state_->calls;
    if constexpr (std::is_void_v<T>) {
      co_await awaiter();
    } else {
      T value = co_await awaiter();
      co_return value;
    }
  }

  bool waiting() const { return state_->completion && !state_->completion->isCompleted(); }
  int calls() const { return state_->calls; }

  void resolve(T value) {
    auto completion = take();
    completion.resolve(std::move(value));
  }
  void reject(std::exception_ptr error) {
    auto completion = take();
    completion.reject(std::move(error));
  }

 private:
  // Made outside the coroutine: the starter is a lambda with captures, kept
  // out of the awaiting frame's temporaries.
  CompletionAwaiter<T> awaiter() {
    auto state = state_;
    return CompletionAwaiter<T>([state](Completion<T> completion, const TaskContext&) {
      state->completion.emplace(completion);
      return std::function<void()>(
          [completion] { completion.reject(std::make_exception_ptr(CancellationError())); });
    });
  }

  struct State {
    std::optional<Completion<T>> completion;
    int calls = 0;
  };

  Completion<T> take() {
    Completion<T> completion = *state_->completion;
    state_->completion.reset();
    return completion;
  }

  std::shared_ptr<State> state_;
};

}  // namespace norvale
