#pragma once

#include <exception>
#include <optional>
#include <string_view>

namespace norvale {

// The one error of a speech-to-text provider stream. Its code is what
// callers see ("ASR_CONNECT_FAILED" ...); equality follows the code. An
// immutable value; any thread.
class DirectDeepgramFailure : public std::exception {
 public:
  enum class Kind {
    invalidConfiguration,
    invalidState,
    invalidPCM,
    connectionFailed,
    connectionTimedOut,
    sendFailed,
    streamClosed,
    providerFailed,
    invalidResult,
    finalizationFailed,
    finalizationTimedOut,
  };

  explicit DirectDeepgramFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  std::string_view code() const noexcept { return rawValue(kind_); }
  const char* what() const noexcept override;

  static std::string_view rawValue(Kind kind) noexcept;
  // Exact match of a code; anything else gives nothing.
  static std::optional<Kind> fromRawValue(std::string_view code) noexcept;

  bool operator==(const DirectDeepgramFailure& other) const noexcept {
    return kind_ == other.kind_;
  }

 private:
  Kind kind_;
};

}  // namespace norvale
