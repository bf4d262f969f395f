#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "features/account/login/LoginFailure.h"

namespace norvale {

// What the user is shown for a failed login: a check code, one Japanese
// sentence saying what failed, one saying what to do next, and the HTTP
// status, secret-store status and service request id where they exist.
//
// A pure function of the failure: it reads nothing else and never fails. The
// underlying error is only inspected, never trusted beyond its type and the
// already-sanitised fields of HTTPFailure. An immutable value; any thread.
class LoginFailurePresentation {
 public:
  explicit LoginFailurePresentation(const LoginFailure& failure);

  LoginFailure::Stage stage() const { return stage_; }
  const std::string& code() const { return code_; }
  const std::optional<std::int32_t>& osStatus() const { return osStatus_; }
  const std::optional<std::int64_t>& httpStatus() const { return httpStatus_; }
  const std::optional<std::string>& requestID() const { return requestID_; }
  const std::string& message() const { return message_; }
  const std::string& nextAction() const { return nextAction_; }

  // message, "\n", nextAction, "\n", code, then " / HTTP <status>" and
  // " / OSStatus <status>" when present. The request id is not part of it.
  std::string text() const;
  // What the login sheet shows on hover: text(), then a line with the
  // service's request id when there is one.
  std::string tooltip() const;

 private:
  LoginFailure::Stage stage_;
  std::string code_;
  std::optional<std::int32_t> osStatus_;
  std::optional<std::int64_t> httpStatus_;
  std::optional<std::string> requestID_;
  std::string message_;
  std::string nextAction_;
};

}  // namespace norvale
