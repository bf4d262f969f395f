#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"

typedef struct _GMainContext GMainContext;

namespace norvale {

class Executor;

// Test-only: a private GLib main context, pushed as this thread's default for
// the loop's lifetime, that a test iterates by hand with a watchdog on every
// wait so that a hung exchange fails the test instead of hanging the run.
//
// Main thread only (the thread that built it). The destructor pops and
// releases the context without running the sources still pending; owners
// whose callbacks must finish drain() first.
class GLibTestLoop {
 public:
  GLibTestLoop();
  ~GLibTestLoop();
  GLibTestLoop(const GLibTestLoop&) = delete;
  GLibTestLoop& operator=(const GLibTestLoop&) = delete;

  GMainContext* context() const { return context_; }

  // Iterates the context until done() holds (true) or limit passed (false),
  // sleeping in between until one of its sources is ready, a millisecond at
  // most: done() is checked at least every millisecond, also when what it
  // reads changes on another thread.
  bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  // Runs pending sources, at most maxIterations of them; returns how many ran.
  int drain(int maxIterations = 1000);

  // Runs task to completion in a TaskScope on executor (whose jobs must land
  // on this context) and returns its value or rethrows its error. Throws
  // std::runtime_error("watchdog: task still running") when limit passes;
  // the scope then cancels the task.
  template <class T>
  T run(Executor& executor, Task<T> task, std::chrono::milliseconds limit) {
    Outcome<T> outcome;
    TaskScope scope(executor);
    scope.spawn(collect(std::move(task), outcome));
    if (!iterateUntil([&] { return outcome.done; }, limit))
      throw std::runtime_error("watchdog: task still running");
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (std::is_void_v<T>)
      return;
    else
      return std::move(*outcome.value);
  }

 private:
  template <class T>
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
  };

  template <class T>
  static Task<void> collect(Task<T> task, Outcome<T>& outcome) {
    try {
      outcome.value.emplace(co_await std::move(task));
    } catch (...) {
      outcome.error = std::current_exception();
    }
    outcome.done = true;
  }

  static Task<void> collect(Task<void> task, Outcome<void>& outcome);

  GMainContext* context_;
};

template <>
struct GLibTestLoop::Outcome<void> {
  std::exception_ptr error;
  bool done = false;
};

// For tests of GTK and WebKit windows, whose sources live on the default
// main context: iterates it until done() holds (true) or timeout passed
// (false), sleeping in between as GLibTestLoop::iterateUntil does.
bool iterateDefaultContextUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Iterates the default main context for `duration`, whatever happens.
void iterateDefaultContextFor(std::chrono::milliseconds duration);

}  // namespace norvale
