/*
 * The listener and the test share one State, where the login's calls are recorded and where a
 * stored code or failure decides how receive() ends. deliver() and receive() may come in either
 * order, because receive() looks for a stored code or failure before it parks a completion in
 * `waiting`. deliver() and cancel() empty `waiting` before they settle the completion, so they do
 * not settle one wait twice.
 */
#pragma once

// Test-only: a callback listener that keeps the listener contract and
// records how the login uses it. The test plays the browser by calling
// deliver(), or ends the wait itself through `waiting`.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/Task.h"
#include "platform/loopback/LoopbackFailure.h"
#include "platform/loopback/OAuthLoopback.h"

namespace norvale {

class FakeOAuthLoopback final : public OAuthLoopback {
 public:
  static constexpr std::uint16_t port = 49152;

  struct State {
    std::optional<std::exception_ptr> startError;
    int starts = 0;
    int cancels = 0;
    std::vector<std::string> expected;
    std::optional<std::string> accepted;
    std::exception_ptr failure;
    std::optional<Completion<std::string>> waiting;

    void deliver(const std::string& code) {
      accepted = code;
      if (waiting) std::exchange(waiting, std::nullopt)->resolve(code);
    }
  };

  explicit FakeOAuthLoopback(std::shared_ptr<State> state) : state_(std::move(state)) {}

  Task<std::uint16_t> start() override { return startWith(state_); }
  void expect(std::string flowID) override { state_->expected.push_back(std::move(flowID)); }
  Task<std::string> receive() override { return receiveWith(state_); }
  void cancel() override {
    ++state_->cancels;
    // The first failure is kept, so a second cancel() only raises the count. A code accepted
    // earlier still wins, since receiveWith() looks at `accepted` first.
    if (!state_->failure) {
      state_->failure = std::make_exception_ptr(LoopbackFailure(LoopbackFailure::Kind::cancelled));
    }
    if (state_->waiting) std::exchange(state_->waiting, std::nullopt)->reject(state_->failure);
  }

 private:
  // Static, with the state passed by value: the coroutine frame holds its own reference, so the
  // task does not need the listener object to stay alive.
  static Task<std::uint16_t> startWith(std::shared_ptr<State> state) {
    ++state->starts;
    if (state->startError) std::rethrow_exception(*state->startError);
    co_return port;
  }
  static CompletionAwaiter<std::string> waitWith(std::shared_ptr<State> state) {
    return CompletionAwaiter<std::string>(
        [state](Completion<std::string> completion, const TaskContext&) -> std::function<void()> {
          state->waiting = completion;
          return {};
        });
  }
  static Task<std::string> receiveWith(std::shared_ptr<State> state) {
    if (state->accepted) co_return *state->accepted;
    if (state->failure) std::rethrow_exception(state->failure);
    co_return co_await waitWith(state);
  }

  std::shared_ptr<State> state_;
};

}  // namespace norvale
