#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "base/async/ManualExecutor.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"

namespace norvale {

// Runs `task` to its end on a manual executor, advancing virtual time as
// needed, and gives its result or rethrows its error. Throws
// std::logic_error when the task can never finish (nothing left to run).
template <class T>
T runTaskForTesting(ManualExecutor& executor, Task<T> task) {
  using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Value> value;
  std::exception_ptr error;
  bool finished = false;
  TaskScope scope(executor);
  auto wrapper = [](Task<T> inner, std::optional<Value>& value, std::exception_ptr& error,
                    bool& finished) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        value.emplace(true);
      } else {
        value.emplace(co_await std::move(inner));
      }
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
  };
  scope.spawn(wrapper(std::move(task), value, error, finished));
  if (!executor.runUntil([&] { return finished; }))
    throw std::logic_error("task did not finish: nothing left to run");
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace norvale
