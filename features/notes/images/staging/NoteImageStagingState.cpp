/*
 * Turns staging states into their fixed text and back through one table indexed by the enum's
 * numeric value, and tells which states leave a request's outcome open.
 */
#include "features/notes/images/staging/NoteImageStagingState.h"

namespace norvale {

namespace {

// Order must follow the enum: index 7 is both READY_FOR_PLACEMENT and placementReady. Moving one
// without the other changes what existing text means.
constexpr std::array<std::string_view, 12> kRawValues = {
    "DURABLE_READY",     "BEGIN_UNKNOWN",    "BEGIN_ACK",         "UPLOAD_UNKNOWN",
    "UPLOAD_ACK",        "COMPLETE_UNKNOWN", "COMPLETE_ACK",      "READY_FOR_PLACEMENT",
    "PLACEMENT_UNKNOWN", "COMMITTED",        "DISCARDED_PENDING", "TERMINAL_REJECTED",
};

}  // namespace

std::string_view rawValue(NoteImageStagingState state) {
  return kRawValues[static_cast<std::size_t>(state)];
}

std::optional<NoteImageStagingState> noteImageStagingState(std::string_view text) {
  for (std::size_t index = 0; index < kRawValues.size(); ++index) {
    if (kRawValues[index] == text) return static_cast<NoteImageStagingState>(index);
  }
  // The match is exact, so "begin_ack" gives nullopt.
  return std::nullopt;
}

bool isUnknown(NoteImageStagingState state) {
  return state == NoteImageStagingState::beginUnknown ||
         state == NoteImageStagingState::uploadUnknown ||
         state == NoteImageStagingState::completeUnknown ||
         state == NoteImageStagingState::placementUnknown;
}

}  // namespace norvale
