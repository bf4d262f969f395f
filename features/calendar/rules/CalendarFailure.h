#pragma once

#include <exception>

namespace norvale {

// Why a calendar operation stopped: a service reply off its shape, a
// collaborator that is gone or could not act (the browser, the service
// client), or a browser authorization that did not finish. Carries no text:
// the calendar coordinator chooses what the user reads. An immutable value.
class CalendarFailure : public std::exception {
 public:
  enum class Kind { invalidResponse, unavailable, authorizationFailed };

  explicit CalendarFailure(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

}  // namespace norvale
