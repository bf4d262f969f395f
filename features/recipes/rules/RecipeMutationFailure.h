#pragma once

#include <exception>

namespace norvale {

// What a refused save, copy or delete means to the recipe editor: the
// service holds another version (conflict), refused the contents (invalid),
// the recipe is gone or not accessible (unavailable), or anything else,
// including a reply that cannot be used (unknown).
class RecipeMutationFailure : public std::exception {
 public:
  enum class Kind { conflict, invalid, unavailable, unknown };

  explicit RecipeMutationFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

}  // namespace norvale
