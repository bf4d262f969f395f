#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace norvale {

// The errors a local backend start can end in, in their fixed order. Values; any thread.
enum class LocalBackendErrorCode {
  descriptorRequired,
  descriptorInvalid,
  signatureRejected,
  serviceNotRegistered,
  serviceApprovalRequired,
  serviceUnavailable,
  protocolMismatch,
  dockerUnavailable,
  imageUnavailable,
  existingDataRequired,
  installationMismatch,
  runtimeInUse,
  updateRequired,
  recoveryRequired,
  startUnknown,
  startFailed,
  readinessFailed,
};

inline constexpr std::array<LocalBackendErrorCode, 17> kAllLocalBackendErrorCodes = {
    LocalBackendErrorCode::descriptorRequired,
    LocalBackendErrorCode::descriptorInvalid,
    LocalBackendErrorCode::signatureRejected,
    LocalBackendErrorCode::serviceNotRegistered,
    LocalBackendErrorCode::serviceApprovalRequired,
    LocalBackendErrorCode::serviceUnavailable,
    LocalBackendErrorCode::protocolMismatch,
    LocalBackendErrorCode::dockerUnavailable,
    LocalBackendErrorCode::imageUnavailable,
    LocalBackendErrorCode::existingDataRequired,
    LocalBackendErrorCode::installationMismatch,
    LocalBackendErrorCode::runtimeInUse,
    LocalBackendErrorCode::updateRequired,
    LocalBackendErrorCode::recoveryRequired,
    LocalBackendErrorCode::startUnknown,
    LocalBackendErrorCode::startFailed,
    LocalBackendErrorCode::readinessFailed};

// "LOCAL_" and the case in upper snake case: "LOCAL_DESCRIPTOR_REQUIRED", ...
std::string_view rawValue(LocalBackendErrorCode code);
// The second half of the user message: what went wrong and what to do.
std::string_view sentence(LocalBackendErrorCode code);
std::optional<LocalBackendErrorCode> localBackendErrorCode(std::string_view raw);

}  // namespace norvale
