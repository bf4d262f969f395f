/*
 * Maps failure kinds to names and back through one table indexed by enum value, which what() reads
 * too.
 */
#include "platform/audio/AudioCaptureFailure.h"

#include <array>

namespace norvale {

namespace {

// A name's position is its key: spoolFailure has the value 20, so its name must stay at index 20.
constexpr std::array<std::string_view, AudioCaptureFailure::caseCount> kNames = {
    "invalidPCM",
    "invalidState",
    "permissionDenied",
    "missingUsageDescription",
    "deviceUnavailable",
    "deviceChanged",
    "micNoData",
    "inputFormatChanged",
    "timestampForwardGap",
    "timestampOverlap",
    "workspaceSleep",
    "workspaceSessionInactive",
    "conversionFailed",
    "systemCaptureFailed",
    "systemCleanupPending",
    "systemCaptureBusy",
    "ramLimit",
    "leaseExpired",
    "staleEpoch",
    "interrupted",
    "spoolFailure",
    "spoolCapacity",
    "expired",
    "invalidReceipt",
};

// A kind appended after invalidReceipt needs this line, caseCount and the table changed together.
static_assert(static_cast<int>(AudioCaptureFailure::Kind::invalidReceipt) + 1 ==
              AudioCaptureFailure::caseCount);

}  // namespace

std::string_view AudioCaptureFailure::rawValue(Kind kind) noexcept {
  // A negative value turns into a huge index here, so the single upper bound check below also
  // catches it and yields "invalidState".
  const auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : std::string_view("invalidState");
}

std::optional<AudioCaptureFailure::Kind> AudioCaptureFailure::fromRawValue(
    std::string_view text) noexcept {
  for (std::size_t index = 0; index < kNames.size(); ++index) {
    if (kNames[index] == text) return static_cast<Kind>(index);
  }
  return std::nullopt;
}

const char* AudioCaptureFailure::what() const noexcept {
  // Every name is a literal, so its data is NUL-terminated.
  return rawValue(kind_).data();
}

}  // namespace norvale
