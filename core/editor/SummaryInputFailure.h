#pragma once

#include <exception>

namespace norvale {

// Why the editor could not prepare its input for a summary; callers map it
// to their own messages.
class SummaryInputFailure : public std::exception {
 public:
  enum class Kind { composing, blocked, changed, timedOut };

  explicit SummaryInputFailure(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  const char* what() const noexcept override { return "summary input failure"; }

  bool operator==(const SummaryInputFailure& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
