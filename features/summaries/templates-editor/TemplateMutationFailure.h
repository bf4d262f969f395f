#pragma once

#include <exception>

namespace norvale {

// What a refused template write means to the editor engine: the service
// holds another version (conflict), refused the contents (invalid), the
// template is gone or not accessible (unavailable), or anything else,
// including a reply that cannot be used (unknown).
class TemplateMutationFailure : public std::exception {
 public:
  enum class Kind { conflict, invalid, unavailable, unknown };

  explicit TemplateMutationFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return "template write refused"; }
  bool operator==(const TemplateMutationFailure& other) const noexcept {
    return kind_ == other.kind_;
  }

 private:
  Kind kind_;
};

}  // namespace norvale
