#pragma once

#include <exception>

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

}  // namespace norvale
