/*
 * Maps failure stages to their text and back through one table indexed by the enum's value. A
 * stage's position in the table must equal its position in the enum: controlWrite is 10 in both.
 */
#include "features/recording/rules/FailureStage.h"

#include <array>

namespace norvale {

namespace {

// Extra names would not compile, but a missing one would leave an empty name at the end.
constexpr std::array<std::string_view, failureStageCount> names{
    "setup",          "permission",
    "policy",         "session",
    "storage",        "socket",
    "device",         "recording",
    "control",        "controlRead",
    "controlWrite",   "postEndTranscript",
    "postEndAssets",  "heartbeat",
    "upload",         "summary",
    "playback",       "refreshCleanup",
    "refreshMeeting", "refreshReadiness",
    "refreshModels",  "refreshTranscript",
    "refreshAssets",  "refreshRecovery",
    "refreshSession",
};

}  // namespace

std::string_view rawValue(FailureStage stage) noexcept {
  return names[static_cast<std::size_t>(stage)];
}

std::optional<FailureStage> failureStageFromRawValue(std::string_view text) noexcept {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<FailureStage>(i);
  }
  return std::nullopt;
}

}  // namespace norvale
