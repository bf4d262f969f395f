#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// Why the session client refused or ended an operation.
class SessionFailure : public std::exception {
 public:
  enum class Kind {
    invalidConfiguration,  // an origin, user id, path, argument or request that breaks the rules
    invalidTokens,         // tokens or a token reply that break the rules, or a user mismatch
    ended,                 // the session is not usable, or changed while the operation ran
    storage,               // the vault failed in a way that is not a Keychain status
  };

  explicit SessionFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  // "INVALID_CONFIGURATION", "INVALID_TOKENS", "ENDED", "STORAGE"
  std::string_view code() const noexcept;
  const char* what() const noexcept override;
  bool operator==(const SessionFailure& other) const noexcept { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
