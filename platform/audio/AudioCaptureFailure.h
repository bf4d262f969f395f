#pragma once

#include <exception>
#include <optional>
#include <string_view>

#include "base/check/ExceptionAs.h"

namespace norvale {

// The one error of audio capture. Every audio primitive reports a refusal by
// throwing it, after validating and before changing any state. The code the
// user sees in a check code is the case name, byte for byte ("invalidPCM").
// An immutable value; any thread.
class AudioCaptureFailure : public std::exception {
 public:
  // The order is the case index; do not reorder.
  enum class Kind {
    invalidPCM,
    invalidState,
    permissionDenied,
    missingUsageDescription,
    deviceUnavailable,
    deviceChanged,
    micNoData,
    inputFormatChanged,
    timestampForwardGap,
    timestampOverlap,
    workspaceSleep,
    workspaceSessionInactive,
    conversionFailed,
    systemCaptureFailed,
    systemCleanupPending,
    systemCaptureBusy,
    ramLimit,
    leaseExpired,
    staleEpoch,
    interrupted,
    spoolFailure,
    spoolCapacity,
    expired,
    invalidReceipt,
  };
  static constexpr int caseCount = 24;

  explicit AudioCaptureFailure(Kind kind) noexcept : kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  // The case name: "invalidPCM", "ramLimit", ...
  std::string_view code() const noexcept { return rawValue(kind_); }
  const char* what() const noexcept override;

  static std::string_view rawValue(Kind kind) noexcept;
  // Exact, case-sensitive match of a case name; anything else gives nothing.
  static std::optional<Kind> fromRawValue(std::string_view text) noexcept;
  // The kind of the AudioCaptureFailure `error` holds; nothing for any other
  // failure or none.
  static std::optional<Kind> kindOf(const std::exception_ptr& error) noexcept {
    if (const auto* failure = exceptionAs<AudioCaptureFailure>(error)) return failure->kind();
    return std::nullopt;
  }

  bool operator==(const AudioCaptureFailure& other) const noexcept { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
