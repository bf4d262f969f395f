#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// Why the folder operation arbiter did not run an operation: its caller's
// context went away before it ran or finished, or too many operations were
// already waiting. An immutable value.
class FolderOperationFailure : public std::exception {
 public:
  enum class Kind { retired, queueFull };

  explicit FolderOperationFailure(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "RETIRED" or "QUEUE_FULL".
  std::string_view code() const { return kind_ == Kind::retired ? "RETIRED" : "QUEUE_FULL"; }
  const char* what() const noexcept override {
    return kind_ == Kind::retired ? "folder operation retired" : "folder operation queue full";
  }

 private:
  Kind kind_;
};

}  // namespace norvale
