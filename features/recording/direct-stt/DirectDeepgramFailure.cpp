/*
 * Translates failure kinds to code strings and back through one shared table, so code lookup, what
 * and parsing cannot drift apart.
 */
#include "features/recording/direct-stt/DirectDeepgramFailure.h"

#include <array>

namespace norvale {

namespace {

// Indexed by the numeric value of Kind, so entries must keep the enum's order: connectionFailed is
// 3 and yields "ASR_CONNECT_FAILED".
constexpr std::array<std::string_view, 11> kCodes = {
    "ASR_CONFIGURATION_INVALID", "ASR_STATE_INVALID",        "ASR_PCM_INVALID",
    "ASR_CONNECT_FAILED",        "ASR_CONNECT_TIMEOUT",      "ASR_SEND_FAILED",
    "ASR_STREAM_CLOSED",         "ASR_PROVIDER_FAILED",      "ASR_RESULT_INVALID",
    "ASR_FINALIZATION_FAILED",   "ASR_FINALIZATION_TIMEOUT",
};

}  // namespace

std::string_view DirectDeepgramFailure::rawValue(Kind kind) noexcept {
  return kCodes[static_cast<std::size_t>(kind)];
}

std::optional<DirectDeepgramFailure::Kind> DirectDeepgramFailure::fromRawValue(
    std::string_view code) noexcept {
  for (std::size_t i = 0; i < kCodes.size(); ++i)
    if (kCodes[i] == code) return static_cast<Kind>(i);
  return std::nullopt;
}

const char* DirectDeepgramFailure::what() const noexcept {
  // The pointer is null-terminated because each entry views a whole string literal.
  return kCodes[static_cast<std::size_t>(kind_)].data();
}

}  // namespace norvale
