#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string_view>

namespace norvale {

// A failed login: the step that failed and the error that step raised,
// unchanged. Thrown by the browser login; the login glue makes one for an
// error that reaches it without a step. An immutable value; may cross threads
// when its underlying error may.
class LoginFailure : public std::exception {
 public:
  // The steps of a login, in the order they run. The first five belong to
  // the browser login; `credentialStorage` is the adoption and storage of the
  // received tokens.
  enum class Stage { listener, start, browser, callback, exchange, credentialStorage };
  static constexpr std::array<Stage, 6> allStages = {Stage::listener, Stage::start,
                                                     Stage::browser,  Stage::callback,
                                                     Stage::exchange, Stage::credentialStorage};

  // The stage's name, exactly as written in the enumeration ("listener", ...).
  static std::string_view rawValue(Stage stage) noexcept;
  // Exactly the six names, case-sensitive; nothing for anything else.
  static std::optional<Stage> stageFromRawValue(std::string_view raw) noexcept;

  // `underlying` must hold an error.
  LoginFailure(Stage stage, std::exception_ptr underlying);

  Stage stage() const noexcept { return stage_; }
  const std::exception_ptr& underlying() const noexcept { return underlying_; }
  const char* what() const noexcept override;

 private:
  Stage stage_;
  std::exception_ptr underlying_;
};

}  // namespace norvale
