#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// Why a browser login, or one of its parts, failed. A plain value without
// payload; may cross threads.
class OAuthFailure : public std::exception {
 public:
  enum class Kind {
    configuration,       // the login could not be set up (random source, second use, listener)
    invalidResponse,     // a reply of the service does not have the required shape
    invalidCallback,     // a callback request from the browser was refused; the listener waits on
    cancelled,           // the login was cancelled or superseded
    expired,             // the offer expired, or the listener's waiting time ran out
    browserUnavailable,  // the browser could not be asked to open the authorisation page
  };

  explicit OAuthFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  // "CONFIGURATION", "INVALID_RESPONSE", "INVALID_CALLBACK", "CANCELLED",
  // "EXPIRED", "BROWSER_UNAVAILABLE"
  std::string_view code() const noexcept;
  const char* what() const noexcept override;
  bool operator==(const OAuthFailure& other) const noexcept { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
