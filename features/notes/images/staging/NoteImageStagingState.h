#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace norvale {

// The states of a staging record, in their fixed order. What each means and
// which moves exist is NoteImageStagingRecord's. Values; any thread.
enum class NoteImageStagingState {
  ready,
  beginUnknown,
  beginAck,
  uploadUnknown,
  uploadAck,
  completeUnknown,
  completeAck,
  placementReady,
  placementUnknown,
  committed,
  discarded,
  rejected,
};

inline constexpr std::array<NoteImageStagingState, 12> allNoteImageStagingStates = {
    NoteImageStagingState::ready,
    NoteImageStagingState::beginUnknown,
    NoteImageStagingState::beginAck,
    NoteImageStagingState::uploadUnknown,
    NoteImageStagingState::uploadAck,
    NoteImageStagingState::completeUnknown,
    NoteImageStagingState::completeAck,
    NoteImageStagingState::placementReady,
    NoteImageStagingState::placementUnknown,
    NoteImageStagingState::committed,
    NoteImageStagingState::discarded,
    NoteImageStagingState::rejected,
};

// "DURABLE_READY", "BEGIN_UNKNOWN" ...
std::string_view rawValue(NoteImageStagingState state);
std::optional<NoteImageStagingState> noteImageStagingState(std::string_view text);
// True for the four states whose request may or may not have reached the service.
bool isUnknown(NoteImageStagingState state);

}  // namespace norvale
