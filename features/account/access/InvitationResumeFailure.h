/*
 * Carries one of three kinds as an exception, so a handler can branch on kind() and a log can show
 * what().
 */
#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// The invitation resume store's own failures.
class InvitationResumeFailure : public std::exception {
 public:
  enum class Kind { invalidScope, invalidRecord, contextEnded };

  explicit InvitationResumeFailure(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

}  // namespace norvale
