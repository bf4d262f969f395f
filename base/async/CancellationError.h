#pragma once

#include <exception>

#include "base/check/ExceptionAs.h"

namespace norvale {

// Thrown by work that stopped because its task was cancelled. Callers treat
// it as "nobody wants this result any more", never as a failure to show.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

// Thrown when an operation raced against a deadline and the deadline won.
class DeadlineExceededError : public std::exception {
 public:
  const char* what() const noexcept override { return "deadline exceeded"; }
};

// True when `error` holds a CancellationError: the work was abandoned, not
// failed, and nothing is shown for it.
inline bool isCancellation(const std::exception_ptr& error) noexcept {
  return exceptionIs<CancellationError>(error);
}

}  // namespace norvale
