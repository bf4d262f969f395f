/*
 * Converts citation states to the service's texts and back. The reader compares its input with
 * wireName's result for each listed state, so one spelling serves both directions and "stale" in
 * lower case gives none.
 */
#include "features/folders/files/FolderCitationState.h"

namespace norvale {

std::string_view wireName(FolderCitationState state) {
  switch (state) {
    case FolderCitationState::available:
      return "AVAILABLE";
    case FolderCitationState::stale:
      return "STALE";
    case FolderCitationState::sourceDeleted:
      return "SOURCE_DELETED";
  }
  return "AVAILABLE";
}

std::optional<FolderCitationState> folderCitationStateFromWire(std::string_view text) {
  for (const FolderCitationState state :
       {FolderCitationState::available, FolderCitationState::stale,
        FolderCitationState::sourceDeleted})
    if (wireName(state) == text) return state;
  return std::nullopt;
}

}  // namespace norvale
