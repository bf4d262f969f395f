#pragma once

#include <exception>
#include <string>

#include "features/recording/rules/FailureStage.h"

namespace norvale {

// A failure of the recording coordinator wrapped with the stage it happened
// in; the cause is kept whole. An immutable value; any thread.
class OperationFailure : public std::exception {
 public:
  OperationFailure(FailureStage stage, std::exception_ptr cause);
  FailureStage stage() const { return stage_; }
  const std::exception_ptr& cause() const { return cause_; }
  const char* what() const noexcept override { return what_.c_str(); }

  // The cause of an OperationFailure, else the error itself.
  static std::exception_ptr unwrap(const std::exception_ptr& error);

 private:
  FailureStage stage_;
  std::exception_ptr cause_;
  std::string what_;
};

// Thrown when the stored capture preferences changed while a start was
// still resolving them.
class PreferencesChanged : public std::exception {
 public:
  const char* what() const noexcept override { return "capture preferences changed"; }
};

// Thrown when the caller of a start no longer wants it (its currency test
// answered false) before a capture session was opened: nothing failed.
class StartWithdrawn : public std::exception {
 public:
  const char* what() const noexcept override { return "the start was withdrawn"; }
};

}  // namespace norvale
