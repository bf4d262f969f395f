#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Where in the recording coordinator's work a failure happened. The raw
// value is the case name; it heads every check code ("controlWrite.HTTP409").
// The order is the case index; do not reorder.
enum class FailureStage {
  setup,
  permission,
  policy,
  session,
  storage,
  socket,
  device,
  recording,
  control,
  controlRead,
  controlWrite,
  postEndTranscript,
  postEndAssets,
  heartbeat,
  upload,
  summary,
  playback,
  refreshCleanup,
  refreshMeeting,
  refreshReadiness,
  refreshModels,
  refreshTranscript,
  refreshAssets,
  refreshRecovery,
  refreshSession,
};

inline constexpr int failureStageCount = 25;

std::string_view rawValue(FailureStage stage) noexcept;
// Exact, case-sensitive match of a case name; anything else gives nothing.
std::optional<FailureStage> failureStageFromRawValue(std::string_view text) noexcept;

}  // namespace norvale
