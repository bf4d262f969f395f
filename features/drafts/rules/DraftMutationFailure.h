#pragma once

#include <exception>

namespace norvale {

// What a refused save, copy or delete means to a draft editor (a recipe's or
// a summary template's): the service holds another version (conflict),
// refused the contents (invalid), the item is gone or not accessible
// (unavailable), or anything else, including a reply that cannot be used
// (unknown).
class DraftMutationFailure : public std::exception {
 public:
  enum class Kind { conflict, invalid, unavailable, unknown };

  explicit DraftMutationFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;
  bool operator==(const DraftMutationFailure& other) const noexcept { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
