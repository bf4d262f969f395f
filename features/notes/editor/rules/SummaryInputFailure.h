#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// Why the editor could not hand over its note input for a summary: text is
// being composed, the page or the editor refuses, the input changed (or the
// caller gave up), or no settled answer came in time. Callers word it
// themselves. An immutable value.
class SummaryInputFailure : public std::exception {
 public:
  // The order is the case index; do not reorder.
  enum class Kind { composing, blocked, changed, timedOut };

  explicit SummaryInputFailure(Kind kind) noexcept : kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  // The case name: "composing", "blocked", "changed", "timedOut".
  std::string_view code() const noexcept;
  const char* what() const noexcept override;

  bool operator==(const SummaryInputFailure& other) const noexcept { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
